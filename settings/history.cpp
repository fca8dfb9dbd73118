#include "history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <span>
#include <utility>

#include "filesystem.h"
#include "paths.h"
#include "place.h"
#include "tempfile.h"

namespace peliron::settings {

namespace {

constexpr std::string_view kPathRecord = "path";
constexpr std::string_view kVersionSuffix = ".ini";
constexpr int kLinkTries = 8;

std::string hex(std::uint64_t v, int width) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(v));
    return buf;
}

std::string versionName(unsigned long number, ino_t replacedBy) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06lu", number);
    return std::string(buf) + "-" + hex(replacedBy, 1) + std::string(kVersionSuffix);
}

struct Parsed {
    unsigned long number;
    ino_t replacedBy;
    std::string name;
};

// NNNNNN-HEX.ini, or nullopt for any other name.
std::optional<Parsed> parseVersionName(const std::string& name) {
    const char* p = name.data();
    const char* end = p + name.size();
    if (name.size() < kVersionSuffix.size() ||
        name.compare(name.size() - kVersionSuffix.size(), kVersionSuffix.size(), kVersionSuffix) !=
            0)
        return std::nullopt;
    end -= kVersionSuffix.size();
    unsigned long number = 0;
    auto [dash, ec] = std::from_chars(p, end, number);
    if (ec != std::errc() || dash == p || dash == end || *dash != '-' || number == 0)
        return std::nullopt;
    unsigned long long ino = 0;
    auto [last, ec2] = std::from_chars(dash + 1, end, ino, 16);
    if (ec2 != std::errc() || last != end || last == dash + 1) return std::nullopt;
    return Parsed{number, static_cast<ino_t>(ino), name};
}

// The versions among the names, oldest first.
std::vector<Parsed> versionsIn(const std::vector<std::string>& names) {
    std::vector<Parsed> out;
    for (const std::string& n : names)
        if (auto v = parseVersionName(n)) out.push_back(std::move(*v));
    std::sort(out.begin(), out.end(),
              [](const Parsed& a, const Parsed& b) { return a.number < b.number; });
    return out;
}

}  // namespace

std::string History::defaultRoot() {
    return stateDirectory() + "/history";
}

History::History(std::string root, FileSystem& fs, Keeping keeping)
    : root_(std::move(root)), fs_(&fs), keeping_(keeping) {}

namespace {

// The day of the local calendar that holds the time, counted from 1970-01-01.
long localDay(time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
    const long y = tm.tm_year + 1900 - (tm.tm_mon < 2 ? 1 : 0);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long m = tm.tm_mon + 1;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The week (Monday to Sunday) of a local day: 1970-01-01 was a Thursday.
long weekOf(long day) {
    const long d = day + 3;
    return (d >= 0 ? d : d - 6) / 7;
}

constexpr time_t kDay = 24 * 60 * 60;

}  // namespace

std::vector<unsigned long> History::toDrop(std::span<const Facts> versions, time_t now,
                                           const Keeping& keeping) {
    std::vector<Facts> v(versions.begin(), versions.end());
    std::sort(v.begin(), v.end(),
              [](const Facts& a, const Facts& b) { return a.number > b.number; });
    // Newest first: the first of a day or a week seen is its last version.
    std::vector<bool> keep(v.size(), false);
    std::set<long> days, weeks;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const time_t age = now - v[i].saved;
        const long day = localDay(v[i].saved);
        const bool lastOfDay = days.insert(day).second;
        const bool lastOfWeek = weeks.insert(weekOf(day)).second;
        keep[i] = i < keeping.newest || age < keeping.allDays * kDay ||
                  (lastOfDay && age < keeping.dailyDays * kDay) ||
                  (lastOfWeek && age < keeping.weeklyDays * kDay);
    }
    // The size cap takes the oldest of what the ages keep, down to the newest.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (keep[i]) total += v[i].size;
    for (std::size_t i = v.size(); i-- > keeping.newest && total > keeping.maxBytes;) {
        if (!keep[i]) continue;
        keep[i] = false;
        total -= v[i].size;
    }
    std::vector<unsigned long> out;
    for (std::size_t i = v.size(); i-- > 0;)
        if (!keep[i]) out.push_back(v[i].number);
    return out;
}

void History::report(const Status& s) {
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr,
                 "%s: the replaced settings file was not kept in the history (the save went "
                 "through): %s\n",
                 program_invocation_short_name, s.message().c_str());
}

Status History::canonical(const std::string& file, std::string& path) const {
    return canonicalPath(*fs_, file, path);
}

Status History::folderOf(const std::string& file, std::string& folder) const {
    std::string path;
    if (Status s = canonical(file, path); !s) return s;
    folder = root_ + "/" + keyedName(path);
    return Status::ok();
}

Status History::makeFolder(const std::string& folder, const std::string& canonical) const {
    if (Status s = makeDirectories(*fs_, folder, folder); !s) return s;
    // The record says which file the folder belongs to; written whole or not at all.
    TemporaryFile tmp(*fs_, folder + "/" + std::string(kPathRecord));
    bool taken = false;
    if (Status s = tmp.create(Naming::Exclusive, &taken); !s)
        return taken ? Status::ok() : s;  // another commit is writing it
    if (Status s = tmp.write(canonical + "\n"); !s) return s;
    if (Status s = tmp.finish(); !s) return s;
    return tmp.putInPlace();
}

Status History::copy(const std::string& file, const struct stat& st,
                     const std::string& version) const {
    int in = fs_->open(file.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return ioError(file, "cannot read", errno);
    TemporaryFile tmp(*fs_, version);
    if (Status s = tmp.create(Naming::Exclusive); !s) {
        fs_->close(in);
        return s;
    }
    char buf[65536];
    int writeErr = 0;
    const int readErr = readToEnd(
        *fs_, in, kUnknownSize, kUnknownSize, [&](std::size_t) { return std::span<char>(buf); },
        [&](std::string_view piece) {
            writeErr = writeAll(*fs_, tmp.fd(), piece);
            return writeErr == 0;
        });
    fs_->close(in);
    if (readErr != 0) {
        tmp.abandon();
        return ioError(file, "cannot read", readErr);
    }
    if (writeErr != 0) return tmp.fail("cannot write", writeErr);
    if (Status s = tmp.flush(); !s) return s;
    if (Status s = tmp.putInPlace(); !s) return s;
    // The copy carries the time its content was saved, as a link does. Set while it was still
    // being written, that time would make it look like a killed commit's to a clean-up; a
    // copy that cannot carry it is no version.
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    Status dated = Status::ok();
    if (fs_->futimens(tmp.fd(), times) != 0) dated = ioError(version, "cannot set the time", errno);
    if (Status s = tmp.close(); !s && dated) dated = s;
    if (!dated) fs_->unlink(version.c_str());
    return dated;
}

std::optional<History::Kept> History::keep(const std::string& file, const struct stat& st,
                                           ino_t replacement) {
    Kept k;
    auto failed = [&](const Status& s) -> std::optional<Kept> {
        report(s);
        return std::nullopt;
    };
    // What an earlier commit left to tidy goes first, under this commit's lock.
    tidy();
    std::string path;
    if (Status s = canonical(file, path); !s) return failed(s);
    k.folder = root_ + "/" + keyedName(path);
    k.replaced = st.st_ino;
    std::vector<std::string>& names = k.names;
    if (!listedAgain(k.folder, st, names) && fs_->readDirectory(k.folder.c_str(), names) != 0) {
        if (errno != ENOENT) return failed(ioError(k.folder, "cannot list", errno));
        names.clear();
    }
    if (std::find(names.begin(), names.end(), kPathRecord) == names.end()) {
        if (Status s = makeFolder(k.folder, path); !s) return failed(s);
        names.emplace_back(kPathRecord);
    }
    std::vector<Parsed> versions = versionsIn(names);
    const auto forget = [&names](const std::string& name) { std::erase(names, name); };

    nlink_t links = st.st_nlink;
    if (links > 1 && !versions.empty()) {
        // A commit killed between its link and its rename left the live file as a version.
        const std::string newest = k.folder + "/" + versions.back().name;
        struct stat vs {};
        if (fs_->lstat(newest.c_str(), &vs) == 0 && vs.st_dev == st.st_dev &&
            vs.st_ino == st.st_ino && fs_->unlink(newest.c_str()) == 0) {
            forget(versions.back().name);
            versions.pop_back();
            --links;
        }
    }
    unsigned long number = 1;
    if (!versions.empty()) {
        number = versions.back().number + 1;
        // The file is not the one that replaced the newest version: one went unkept.
        if (versions.back().replacedBy != st.st_ino) ++number;
    }
    // Fewer versions than the newest kept: the rule drops none, and their times are not needed.
    // With many, a look at each of them at every commit would cost each commit more the more
    // there are: a look at every stride-th commit costs a commit no more than 2 * newest looks
    // on average, and what the rule drops stays at most stride commits longer.
    const std::size_t stride = std::max<std::size_t>(1, versions.size() / (2 * keeping_.newest));
    const bool prune = versions.size() + 1 > keeping_.newest && number % stride == 0;
    std::vector<Facts> facts;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (prune) {
        std::unordered_map<std::string, Facts> looked;
        for (const Parsed& v : versions) {
            if (const auto it = looked_.find(v.name); it != looked_.end()) {
                facts.push_back(it->second);
                looked.insert(*it);
                continue;
            }
            const std::string path = k.folder + "/" + v.name;
            struct stat vs {};
            // One that cannot be examined is left where it is.
            if (fs_->lstat(path.c_str(), &vs) != 0 || !S_ISREG(vs.st_mode)) continue;
            facts.push_back({v.number, vs.st_mtim.tv_sec, static_cast<std::uint64_t>(vs.st_size)});
            looked.emplace(v.name, facts.back());
        }
        // Versions gone since are forgotten.
        looked_ = std::move(looked);
        // What the rule drops already (time has passed, or commits were killed after their
        // rename, before their pruning) goes now, so that kills in a row cannot pile it up.
        const std::vector<unsigned long> old = toDrop(facts, now.tv_sec, keeping_);
        std::set<unsigned long> gone;
        for (unsigned long n : old) {
            const auto v = std::lower_bound(
                versions.begin(), versions.end(), n,
                [](const Parsed& p, unsigned long number) { return p.number < number; });
            if (v == versions.end() || v->number != n) continue;
            const std::string path = k.folder + "/" + v->name;
            if (fs_->unlink(path.c_str()) == 0 || errno == ENOENT) {
                gone.insert(n);
                forget(v->name);
            } else {
                report(ioError(path, "cannot remove an old version", errno));
            }
        }
        std::erase_if(versions, [&](const Parsed& v) { return gone.count(v.number) > 0; });
        std::erase_if(facts, [&](const Facts& f) { return gone.count(f.number) > 0; });
    }
    k.replacement = replacement;
    k.ownerOnly = (st.st_mode & 07777) == 0600;
    // A second link would tie the version to the file's other names, which may change it.
    bool linked = false;
    if (links == 1) {
        for (int tries = 0; tries < kLinkTries; ++tries, ++number) {
            k.version = k.folder + "/" + versionName(number, replacement);
            if (fs_->link(file.c_str(), k.version.c_str()) == 0) {
                linked = true;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (!linked && errno == EEXIST) return failed(ioError(k.version, "cannot link", EEXIST));
    }
    if (!linked) {
        k.version = k.folder + "/" + versionName(number, replacement);
        if (Status s = copy(file, st, k.version); !s) return failed(s);
    }
    k.linked = linked;
    const std::string madeName = versionName(number, replacement);
    names.push_back(madeName);
    const Facts made{number, st.st_mtim.tv_sec, static_cast<std::uint64_t>(st.st_size)};
    looked_.emplace(madeName, made);
    // The versions that the new one makes the rule drop go once the file is replaced.
    if (prune) {
        facts.push_back(made);
        for (unsigned long n : toDrop(facts, now.tv_sec, keeping_)) {
            const auto v = std::lower_bound(
                versions.begin(), versions.end(), n,
                [](const Parsed& p, unsigned long number) { return p.number < number; });
            if (v != versions.end() && v->number == n)
                k.surplus.push_back(k.folder + "/" + v->name);
        }
    }
    // Every file in the folder is the history's own.
    for (const std::string& n : names)
        if (targetOfTemporary(n, Naming::Exclusive)) k.leftovers.push_back(k.folder + "/" + n);
    return k;
}

bool History::folderAsListed(const Listing& listed) const {
    struct stat st {};
    return fs_->stat(listed.folder.c_str(), &st) == 0 && FileIdentity::of(st) == listed.identity;
}

bool History::listedAgain(const std::string& folder, const struct stat& file,
                          std::vector<std::string>& names) {
    std::optional<Listing> was = std::exchange(listed_, std::nullopt);
    if (!was || was->folder != folder || was->file != file.st_ino || !folderAsListed(*was))
        return false;
    names = std::move(was->names);
    return true;
}

void History::settle(std::optional<Kept>& kept, Outcome outcome, Tidy when) {
    if (!kept) return;
    std::vector<std::string>& names = kept->names;
    // The folder as this commit leaves it, for the next commit's look. A name that could not
    // be removed stays in the folder, and in the names.
    const auto remember = [&](ino_t file) {
        struct stat st {};
        if (fs_->stat(kept->folder.c_str(), &st) != 0) return;
        listed_ = Listing{kept->folder, FileIdentity::of(st), file, std::move(names)};
    };
    if (outcome == Outcome::NotReplaced) {
        if (fs_->unlink(kept->version.c_str()) == 0) std::erase(names, baseName(kept->version));
        remember(kept->replaced);
        return;
    }
    // The link shares the old file's mode until now: the folder alone guarded it. Without a
    // durable rename the old file may still be the settings file after a power cut: its mode
    // stays, and the folder guards it on.
    if (kept->linked && !kept->ownerOnly && outcome == Outcome::Durable &&
        fs_->chmod(kept->version.c_str(), 0600) != 0)
        report(ioError(kept->version, "cannot make owner-only", errno));
    for (std::string& p : kept->surplus) due_.push_back({std::move(p), false});
    for (std::string& p : kept->leftovers) due_.push_back({std::move(p), true});
    remember(kept->replacement);
    if (when == Tidy::Now) tidy();
}

void History::tidy() {
    if (due_.empty()) return;
    // The folder as the last commit left it, or else it is listed again at the next.
    std::optional<Listing> was = std::exchange(listed_, std::nullopt);
    if (was && !folderAsListed(*was)) was.reset();
    const auto forget = [&was](const std::string& path) {
        if (was) std::erase(was->names, baseName(path));
    };
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    for (const Due& d : due_) {
        if (!d.leftover) {
            if (fs_->unlink(d.path.c_str()) == 0 || errno == ENOENT)
                forget(d.path);
            else
                report(ioError(d.path, "cannot remove an old version", errno));
            continue;
        }
        // A record or copy being written is young (a copy gets its older time only once in
        // place); a killed commit's is old.
        const Leftover left = removeLeftover(*fs_, d.path, now.tv_sec);
        if (left == Leftover::NotRemoved)
            report(ioError(d.path, "cannot remove an old version", errno));
        if (left == Leftover::Gone) forget(d.path);
    }
    due_.clear();
    // The same folder, changed by the removals alone.
    struct stat st {};
    if (was && fs_->stat(was->folder.c_str(), &st) == 0 && st.st_dev == was->identity.dev &&
        st.st_ino == was->identity.ino) {
        was->identity = FileIdentity::of(st);
        listed_ = std::move(was);
    }
}

Status History::versions(const std::string& file, std::vector<Version>& out) const {
    out.clear();
    std::string folder;
    if (Status s = folderOf(file, folder); !s) {
        // No directory, no file was ever replaced there.
        if (errno == ENOENT) return Status::ok();
        return {Code::ReadFailed, s.message(), s.systemError()};
    }
    std::vector<std::string> names;
    if (fs_->readDirectory(folder.c_str(), names) != 0) {
        if (errno == ENOENT) return Status::ok();
        return ioError(folder, "cannot list", errno, Code::ReadFailed);
    }
    // Two paths of one digest would share a folder; the record tells them apart.
    std::string path, record;
    if (canonical(file, path) &&
        std::find(names.begin(), names.end(), kPathRecord) != names.end() &&
        read(folder + "/" + std::string(kPathRecord), record) && record != path + "\n")
        return {Code::ReadFailed, folder + ": holds the versions of another file"};
    for (const Parsed& p : versionsIn(names)) {
        Version v;
        v.number = p.number;
        v.path = folder + "/" + p.name;
        v.replacedBy = p.replacedBy;
        struct stat st {};
        if (fs_->lstat(v.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        v.saved = st.st_mtim;
        v.size = st.st_size;
        out.push_back(std::move(v));
    }
    std::reverse(out.begin(), out.end());
    return Status::ok();
}

Status History::read(const std::string& path, std::string& bytes) const {
    bytes.clear();
    // Without O_NONBLOCK the open of a FIFO waits for a writer.
    int fd = fs_->open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return ioError(path, "cannot read", errno, Code::ReadFailed);
    struct stat st {};
    if (fs_->fstat(fd, &st) != 0) {
        const int err = errno;
        fs_->close(fd);
        return ioError(path, "cannot read", err, Code::ReadFailed);
    }
    if (!S_ISREG(st.st_mode)) {
        fs_->close(fd);
        return {Code::ReadFailed, path + ": not a regular file"};
    }
    const int err = readWhole(*fs_, fd, bytes, kMaxFileBytes, static_cast<std::size_t>(st.st_size));
    fs_->close(fd);
    if (err == EFBIG)
        return {Code::ReadFailed, path + ": the file is too large to be a settings file"};
    if (err != 0) return ioError(path, "cannot read", err, Code::ReadFailed);
    return Status::ok();
}

}  // namespace peliron::settings
