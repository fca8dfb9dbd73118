/*
 * Stores how each net's last patrol ended in a tab-separated text file per settings file, and puts
 * outcomes, times and signals into words. A record takes the lock, reads and parses the current
 * file, then either appends lines or replaces the file with a merged one. Reading takes no lock:
 * the parser drops a line that is cut short or malformed, and lets a later line of a net supersede
 * its earlier one. The line writer and the line parser must agree on field order and escaping.
 */
#include "launch/results.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "settings/commitlock.h"
#include "settings/filesystem.h"
#include "settings/paths.h"
#include "settings/place.h"
#include "settings/profile.h"
#include "settings/tempfile.h"

namespace peliron::launch {

namespace {

using settings::Status;

constexpr std::string_view kSuffix = ".results";
// A file that does not begin with exactly these bytes parses as empty, and the next record writes
// it anew.
constexpr std::string_view kHeader = "peliron patrol results 1\t";
// How many lines of nets that have a later line a file may hold before it is written anew.
constexpr std::size_t kSupersededLines = 64;

// Works byte by byte, so a code page 932 character whose second byte is 0x5C gets that byte
// doubled too; unescaped() undoes it the same way, and the name survives unchanged.
std::string escaped(std::string_view s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescaped(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            // Covers the doubled backslash, and drops the backslash before a letter that is no
            // known escape.
            default:
                out += s[i];
        }
    }
    return out;
}

// The whole field must be the number: "12x", an empty field or a value too large for T fails.
template <typename T>
bool number(std::string_view s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Exactly six fields are needed, and "1000\t61000\terror\t3\tNET\t" has them, the last being an
// empty reason. One bad number, a negative duration, an unknown outcome word or an empty net name
// rejects the line as a whole.
std::optional<NetResult> parseLine(std::string_view line) {
    std::vector<std::string_view> f;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        // At the last field tab is npos, and substr cuts the oversized length down to the rest of
        // the line.
        f.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (f.size() != 6) return std::nullopt;
    NetResult r;
    long long started = 0, took = 0;
    if (!number(f[0], started) || !number(f[1], took) || !number(f[3], r.code) || took < 0)
        return std::nullopt;
    r.started = static_cast<std::time_t>(started);
    r.took = std::chrono::milliseconds(took);
    const OutcomeWords* words = nullptr;
    for (const OutcomeWords& w : kOutcomes)
        if (w.word == f[2]) words = &w;
    if (words == nullptr) return std::nullopt;
    r.outcome = words->outcome;
    r.net = unescaped(f[4]);
    r.why = unescaped(f[5]);
    if (r.net.empty()) return std::nullopt;
    return r;
}

}  // namespace

const OutcomeWords& wordsOf(Outcome outcome) {
    for (const OutcomeWords& w : kOutcomes)
        if (w.outcome == outcome) return w;
    // Reached only by a value outside the enum, since the table has a row for each outcome.
    return kOutcomes[0];
}

bool retried(Outcome outcome) {
    return outcome == Outcome::ErrorStatus || outcome == Outcome::Crashed ||
           outcome == Outcome::TimedOut;
}

std::string signalName(int sig) {
    // sigabbrev_np gives the name without "SIG", and null for a number it does not know.
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? "SIG" + std::string(abbrev) : "signal " + std::to_string(sig);
}

std::string outcomeText(const NetResult& r) {
    switch (r.outcome) {
        case Outcome::Normal:
            return "ended normally";
        case Outcome::ErrorStatus:
            return "ended with status " + std::to_string(r.code);
        case Outcome::Crashed:
            return "ended by " + signalName(r.code);
        case Outcome::TimedOut:
            return "timed out";
        case Outcome::NotStarted:
            return "not started: " + r.why;
        case Outcome::Interrupted:
            return "stopped by " + signalName(r.code);
    }
    return {};
}

std::string dateText(std::time_t when) {
    char date[64];
    std::tm local{};
    localtime_r(&when, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %z", &local);
    return date;
}

// Part seconds are dropped and hours do not wrap: 3725900 ms is 3725 s, which gives "1:02:05".
std::string elapsedText(std::chrono::milliseconds took) {
    const long s =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(took).count());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string Results::defaultRoot() {
    return settings::stateDirectory() + "/results";
}

Results::Results(std::string settingsPath, std::string root)
    : Results(std::move(settingsPath), std::move(root), settings::FileSystem::real()) {}

// The file system is kept as a pointer and not owned, so it must outlive this object.
Results::Results(std::string settingsPath, std::string root, settings::FileSystem& fs)
    : settingsPath_(std::move(settingsPath)), root_(std::move(root)), fs_(&fs) {}

std::string Results::file() const {
    std::string canonical;
    if (!settings::canonicalPath(*fs_, settingsPath_, canonical)) return {};
    return fileOf(canonical);
}

std::string Results::fileOf(const std::string& canonical) const {
    return root_ + "/" + settings::keyedName(canonical) + std::string(kSuffix);
}

// The pointer leads into the caller's own storage and goes stale once that container grows or goes
// away.
const NetResult* Results::find(std::span<const NetResult> results, std::string_view net) {
    for (const NetResult& r : results)
        if (settings::namesMatch(r.net, net)) return &r;
    return nullptr;
}

std::string Results::serialize(const std::string& canonical, std::span<const NetResult> rs) {
    return std::string(kHeader) + escaped(canonical) + "\n" + lines(rs);
}

// Six fields in the order parseLine() expects. Only the net and the reason can hold a tab or line
// end, so only they are escaped.
std::string Results::lines(std::span<const NetResult> rs) {
    std::string out;
    for (const NetResult& r : rs)
        out += std::to_string(static_cast<long long>(r.started)) + "\t" +
               std::to_string(r.took.count()) + "\t" + std::string(wordsOf(r.outcome).word) + "\t" +
               std::to_string(r.code) + "\t" + escaped(r.net) + "\t" + escaped(r.why) + "\n";
    return out;
}

std::vector<NetResult> Results::parse(std::string_view bytes) {
    std::vector<NetResult> out;
    if (!bytes.starts_with(kHeader)) return out;
    std::size_t at = bytes.find('\n');
    // Here `at` is the line end before the next line, at first the header's; the path in the
    // header is not checked.
    while (at != std::string_view::npos && at + 1 < bytes.size()) {
        const std::size_t end = bytes.find('\n', at + 1);
        // A line without its end is no whole line.
        if (end == std::string_view::npos) break;
        if (std::optional<NetResult> r = parseLine(bytes.substr(at + 1, end - at - 1))) {
            // The newer result takes over the earlier one's slot, which keeps the order of first
            // recording. The cast is sound because `out` itself is not const.
            if (NetResult* same = const_cast<NetResult*>(find(out, r->net)))
                *same = std::move(*r);
            else
                out.push_back(std::move(*r));
        }
        at = end;
    }
    return out;
}

Status Results::read(std::vector<NetResult>& out) const {
    out.clear();
    const std::string path = file();
    if (path.empty()) return Status::ok();  // no directory, so no patrol of that file yet
    std::string bytes;
    if (Status s = readBytes(path, bytes); !s) return s;
    out = parse(bytes);
    return Status::ok();
}

Status Results::readBytes(const std::string& path, std::string& bytes) const {
    bytes.clear();
    const int fd = fs_->open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        // A missing file counts as empty, which is what lets the first record() create it.
        if (errno == ENOENT) return Status::ok();
        return settings::ioError(path, "cannot open", errno);
    }
    const int err = settings::readWhole(*fs_, fd, bytes);
    fs_->close(fd);
    if (err != 0) return settings::ioError(path, "cannot read", err);
    return Status::ok();
}

Status Results::append(const std::string& path, const std::string& more) const {
    // Without O_CREAT: record() comes here only after reading a valid header under the lock.
    const int fd = fs_->open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0);
    if (fd < 0) return settings::ioError(path, "cannot open", errno);
    // A write cut short leaves a line without its end, which readers leave out and the next
    // writer replaces by writing the file anew.
    if (const int err = settings::writeAll(*fs_, fd, more); err != 0) {
        fs_->close(fd);
        return settings::ioError(path, "cannot write", err);
    }
    // errno is saved before close() can change it.
    const int synced = fs_->fsync(fd) == 0 ? 0 : errno;
    fs_->close(fd);
    if (synced != 0)
        return settings::ioError(path, "the results were written, but cannot be synced", synced);
    return Status::ok();
}

Status Results::record(const NetResult& result) {
    return record(std::span<const NetResult>(&result, 1));
}

Status Results::record(std::span<const NetResult> results) {
    if (results.empty()) return Status::ok();
    std::string canonical;
    if (Status s = settings::canonicalPath(*fs_, settingsPath_, canonical); !s) return s;
    const std::string path = fileOf(canonical);
    // The folder must exist before the lock, which is taken beside the results file.
    if (Status s = settings::makeDirectories(*fs_, root_, path); !s) return s;
    // Writers of this file take turns at its read-modify-write.
    settings::CommitLock lock(*fs_);
    // Taken before the read and held until return; a read made earlier could miss another writer's
    // lines, and a rewrite would then lose them.
    if (Status s = lock.take(path); !s) return s;
    std::string bytes;
    Status s = readBytes(path, bytes);
    if (s) {
        std::vector<NetResult> all = parse(bytes);
        // Counts the header and unreadable lines too. With 3 nets, 67 line ends still allow an
        // append and 68 bring a rewrite.
        const std::size_t lineCount =
            static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        // New lines go at the end, where a later line of a net stands for it: one flush and
        // no rename. A file that ends in a cut line, or that has grown past its nets, is
        // written anew.
        const bool appendable = bytes.starts_with(kHeader) && bytes.ends_with('\n') &&
                                lineCount <= all.size() + kSupersededLines;
        if (appendable) {
            s = append(path, lines(results));
        } else {
            // Searched afresh for each result, so a net named twice ends with its later result, as
            // it would after an append.
            for (const NetResult& result : results) {
                if (NetResult* same = const_cast<NetResult*>(find(all, result.net)))
                    *same = result;
                else
                    all.push_back(result);
            }
            // Each step runs only if the one before it succeeded, so an incomplete temporary file
            // is not put in place.
            settings::TemporaryFile tmp(*fs_, path);
            s = tmp.create(settings::Naming::Unique);
            if (s) s = tmp.write(serialize(canonical, all));
            if (s) s = tmp.finish();
            if (s) s = tmp.putInPlace();
            if (s) s = settings::syncDirectory(*fs_, root_, path, "the results were written, but ");
        }
    }
    // What killed writers left beside it goes once it is stale.
    std::vector<std::string> names;
    // Also done after a failed write, and its own failures do not change the returned status. The
    // lock covers just this results file, so a temporary file here may belong to a live writer for
    // another settings file; hence the age check.
    if (fs_->readDirectory(root_.c_str(), names) == 0) {
        const time_t now = std::time(nullptr);
        for (const std::string& n : names)
            if (settings::targetOfTemporary(n, settings::Naming::Unique))
                settings::removeLeftover(*fs_, root_ + "/" + n, now);
    }
    return s;
}

}  // namespace peliron::launch
