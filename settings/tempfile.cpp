/*
 * Builds a file's new content under a dot name in the same directory, so that one rename can swap
 * it in whole. The order is create, write, finish, putInPlace; syncDirectory then makes the rename
 * itself last through a power cut. The descriptor and the flag that the temporary name is still
 * ours carry the state between steps, and a failed write, flush or rename closes and unlinks the
 * temporary. The free functions recognise such names and remove stale leftovers.
 */
#include "tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "filesystem.h"
#include "paths.h"

namespace peliron::settings {

namespace {

// mkostemps replaces these with its six letters or digits.
constexpr std::string_view kTemporaryMark = "XXXXXX";
// mkostemps draws six.
constexpr std::size_t kDrawnLength = kTemporaryMark.size();
// mkostemps retries taken names itself; a seam that says EEXIST gets a few more tries.
constexpr int kCreateTries = 16;

bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::optional<std::string_view> targetOfTemporary(std::string_view name, Naming naming) {
    if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return std::nullopt;
    std::string_view target = name.substr(1, name.size() - 1 - kTemporarySuffix.size());
    if (naming == Naming::Unique) {
        // The last dot is the one that counts, as the target may hold dots too: "a.ini.Ab12Cd"
        // gives "a.ini", while "a.ini" alone is refused because "ini" is not six characters long.
        const std::size_t dot = target.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view drawn = target.substr(dot + 1);
        if (drawn.size() != kDrawnLength ||
            !std::all_of(drawn.begin(), drawn.end(), isLetterOrDigit))
            return std::nullopt;
        target = target.substr(0, dot);
    }
    if (target.empty()) return std::nullopt;
    return target;
}

Leftover removeLeftover(FileSystem& fs, const std::string& path, time_t now) {
    struct stat st {};
    if (fs.lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Leftover::Gone : Leftover::Kept;
    // A link or a directory of that name is no writer's.
    if (!S_ISREG(st.st_mode)) return Leftover::Gone;
    // A young file may still belong to a running writer, so one exactly at the limit is kept too.
    if (now - st.st_mtim.tv_sec <= kStaleTemporarySeconds) return Leftover::Kept;
    // ENOENT here means that another process removed it first, which is just as good.
    if (fs.unlink(path.c_str()) == 0 || errno == ENOENT) return Leftover::Gone;
    return Leftover::NotRemoved;
}

Status syncDirectory(FileSystem& fs, const std::string& dir, const std::string& target,
                     const std::string& done) {
    int dfd = fs.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd < 0) return ioError(target, done + "the directory " + dir + " cannot be opened", errno);
    int synced = fs.fsync(dfd);
    // Saved at once, since the close below may change errno; a close error is reported only when
    // the flush succeeded.
    int err = errno;
    if (fs.close(dfd) != 0 && synced == 0) {
        synced = -1;
        err = errno;
    }
    if (synced != 0)
        return ioError(target, done + "the directory " + dir + " cannot be flushed", err);
    return Status::ok();
}

TemporaryFile::TemporaryFile(FileSystem& fs, std::string target)
    : fs_(&fs), target_(std::move(target)) {}

// `taken` is set only under Exclusive naming, where an existing file means that another holds the
// name; Unique leaves it untouched.
Status TemporaryFile::create(Naming naming, bool* taken) {
    const std::string aside = dirName(target_) + "/." + baseName(target_);
    if (naming == Naming::Exclusive) {
        path_ = aside + std::string(kTemporarySuffix);
        fd_ = fs_->open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (taken) *taken = fd_ < 0 && errno == EEXIST;
    } else {
        const std::string pattern =
            aside + "." + std::string(kTemporaryMark) + std::string(kTemporarySuffix);
        for (int attempt = 0; attempt < kCreateTries && fd_ < 0; ++attempt) {
            // Filled in afresh for each try, because the call writes the drawn letters into path_
            // itself.
            path_ = pattern;
            fd_ = fs_->createTemporary(path_.data(), static_cast<int>(kTemporarySuffix.size()),
                                       O_CLOEXEC);
            if (fd_ < 0 && errno != EEXIST) break;
        }
    }
    if (fd_ < 0) return ioError(target_, "cannot create a temporary file", errno);
    // Set only once the file is ours, so abandon() never unlinks a file that another process made.
    made_ = true;
    return Status::ok();
}

Status TemporaryFile::write(std::string_view bytes) {
    if (int err = writeAll(*fs_, fd_, bytes); err != 0) return fail("cannot write", err);
    return Status::ok();
}

Status TemporaryFile::flush() {
    if (fs_->fsync(fd_) != 0) return fail("cannot flush", errno);
    return Status::ok();
}

Status TemporaryFile::finish() {
    if (Status s = flush(); !s) return s;
    // fd_ becomes -1 before the result is known, so a failed close is not repeated by abandon().
    if (fs_->close(std::exchange(fd_, -1)) != 0) return fail("cannot close", errno);
    return Status::ok();
}

// Unlike finish(), this neither flushes nor removes the file on failure.
Status TemporaryFile::close() {
    if (fs_->close(std::exchange(fd_, -1)) != 0) return ioError(target_, "cannot close", errno);
    return Status::ok();
}

Status TemporaryFile::putInPlace() {
    if (fs_->rename(path_.c_str(), target_.c_str()) != 0)
        return fail("cannot replace the file", errno);
    // The temporary name is gone now, so a later abandon() must not unlink it.
    made_ = false;
    return Status::ok();
}

// `err` comes in by value because the cleanup may overwrite errno.
Status TemporaryFile::fail(const std::string& what, int err) {
    abandon();
    return ioError(target_, what, err);
}

void TemporaryFile::abandon() {
    if (fd_ >= 0) fs_->close(std::exchange(fd_, -1));
    if (made_) fs_->unlink(path_.c_str());
    made_ = false;
}

}  // namespace peliron::settings
