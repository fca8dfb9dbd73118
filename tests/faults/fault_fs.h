// A file system seam that makes the Nth call of one kind fail, once or from then on, with a
// chosen errno, can make every read come back short, and records the kinds of the calls it
// sees.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/store.h"

namespace peliron::settings::faults {

// Calls are told apart by what they act on: the open of the settings file for reading, of a
// new temporary file, of a directory or of the commit lock (and the fsync and close of each of
// these).
enum class Call {
    OpenRead,
    OpenTemp,
    OpenDir,
    OpenLock,
    Read,
    Write,
    Fchmod,
    Fchown,
    FsyncTemp,
    FsyncDir,
    CloseRead,
    CloseTemp,
    CloseDir,
    CloseLock,
    Rename,
    Unlink,
    Mkdir,
    Stat,
    Lstat,
    Readlink,
    ReadDirectory,
    Link,
    Chmod,
    Futimens,
    RealPath,
    Fstat,
    Flock,
    Access,
};

inline const char* callName(Call c) {
    switch (c) {
        case Call::OpenRead:
            return "open for reading";
        case Call::OpenTemp:
            return "open of the temporary file";
        case Call::OpenDir:
            return "open of the directory";
        case Call::OpenLock:
            return "open of the commit lock";
        case Call::Read:
            return "read";
        case Call::Write:
            return "write";
        case Call::Fchmod:
            return "fchmod";
        case Call::Fchown:
            return "fchown";
        case Call::FsyncTemp:
            return "fsync of the temporary file";
        case Call::FsyncDir:
            return "fsync of the directory";
        case Call::CloseRead:
            return "close after reading";
        case Call::CloseTemp:
            return "close of the temporary file";
        case Call::CloseDir:
            return "close of the directory";
        case Call::CloseLock:
            return "close of the commit lock";
        case Call::Rename:
            return "rename";
        case Call::Unlink:
            return "unlink";
        case Call::Mkdir:
            return "mkdir";
        case Call::Stat:
            return "stat";
        case Call::Lstat:
            return "lstat";
        case Call::Readlink:
            return "readlink";
        case Call::ReadDirectory:
            return "directory listing";
        case Call::Link:
            return "link";
        case Call::Chmod:
            return "chmod";
        case Call::Futimens:
            return "futimens";
        case Call::RealPath:
            return "realpath";
        case Call::Fstat:
            return "fstat";
        case Call::Flock:
            return "flock";
        case Call::Access:
            return "access";
    }
    return "?";
}

// The calls with more appended: a scenario's calls beyond the common ones.
inline std::vector<Call> with(std::vector<Call> calls, const std::vector<Call>& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

struct Fault {
    Call call;
    int nth = 1;              // the first failing call of that kind, counted from arm()
    bool fromThenOn = false;  // every later call of the kind fails too
    int err = EIO;
    // Write only: the Nth write writes half of what it is given, the one after it fails.
    bool shortWriteFirst = false;
};

class FaultyFileSystem : public FileSystem {
  public:
    // Counting starts afresh at every arm().
    void arm(const Fault& f) {
        fault_ = f;
        counts_.clear();
        fired_ = 0;
        limit_ = -1;
    }
    void disarm() { fault_.reset(); }
    // From then on, but at most this many failures in all.
    void limitFailures(int n) { limit_ = n; }
    // How many calls failed by the fault since arm().
    int fired() const { return fired_; }
    // Every read from then on gives at most this many bytes, as a read may.
    void limitReads(std::size_t n) { maxRead_ = n; }
    // How many reads came back with fewer bytes than asked for because of that limit.
    int shortReads() const { return shortReads_; }

    void startTrace() {
        trace_.clear();
        tracing_ = true;
    }
    std::vector<Call> stopTrace() {
        tracing_ = false;
        return trace_;
    }

    int open(const char* path, int flags, mode_t mode) override {
        const Call c = std::string_view(path).ends_with(".lock") ? Call::OpenLock
                       : (flags & O_DIRECTORY)                   ? Call::OpenDir
                       : (flags & O_CREAT)                       ? Call::OpenTemp
                                                                 : Call::OpenRead;
        if (fails(c)) return -1;
        int fd = FileSystem::open(path, flags, mode);
        if (fd >= 0) fds_[fd] = c;
        return fd;
    }
    int createTemporary(char* pathTemplate, int suffixLength, int flags) override {
        if (fails(Call::OpenTemp)) return -1;
        int fd = FileSystem::createTemporary(pathTemplate, suffixLength, flags);
        if (fd >= 0) fds_[fd] = Call::OpenTemp;
        return fd;
    }
    ssize_t read(int fd, void* buf, std::size_t n) override {
        if (fails(Call::Read)) return -1;
        if (n > maxRead_) {
            n = maxRead_;
            ++shortReads_;
        }
        return FileSystem::read(fd, buf, n);
    }
    ssize_t write(int fd, const void* buf, std::size_t n) override {
        const int nth = count(Call::Write);
        if (fault_ && fault_->call == Call::Write && fault_->shortWriteFirst) {
            if (nth == fault_->nth && n > 1) return FileSystem::write(fd, buf, n / 2);
            if (nth == fault_->nth + 1 || (fault_->fromThenOn && nth > fault_->nth))
                return fail(fault_->err);
        } else if (decide(Call::Write, nth)) {
            return -1;
        }
        return FileSystem::write(fd, buf, n);
    }
    int fsync(int fd) override {
        if (fails(kindOf(fd) == Call::OpenDir ? Call::FsyncDir : Call::FsyncTemp)) return -1;
        return FileSystem::fsync(fd);
    }
    int close(int fd) override {
        const Call opened = kindOf(fd);
        const Call c = opened == Call::OpenDir    ? Call::CloseDir
                       : opened == Call::OpenTemp ? Call::CloseTemp
                       : opened == Call::OpenLock ? Call::CloseLock
                                                  : Call::CloseRead;
        fds_.erase(fd);
        // As on Linux, the descriptor is gone even when close reports an error.
        const int r = FileSystem::close(fd);
        if (fails(c)) return -1;
        return r;
    }
    int fchmod(int fd, mode_t mode) override {
        if (fails(Call::Fchmod)) return -1;
        return FileSystem::fchmod(fd, mode);
    }
    int fchown(int fd, uid_t uid, gid_t gid) override {
        if (fails(Call::Fchown)) return -1;
        return FileSystem::fchown(fd, uid, gid);
    }
    int rename(const char* from, const char* to) override {
        if (fails(Call::Rename)) return -1;
        return FileSystem::rename(from, to);
    }
    int unlink(const char* path) override {
        if (fails(Call::Unlink)) return -1;
        return FileSystem::unlink(path);
    }
    int mkdir(const char* path, mode_t mode) override {
        if (fails(Call::Mkdir)) return -1;
        return FileSystem::mkdir(path, mode);
    }
    int stat(const char* path, struct stat* st) override {
        if (fails(Call::Stat)) return -1;
        return FileSystem::stat(path, st);
    }
    int lstat(const char* path, struct stat* st) override {
        if (fails(Call::Lstat)) return -1;
        return FileSystem::lstat(path, st);
    }
    ssize_t readlink(const char* path, char* buf, std::size_t n) override {
        if (fails(Call::Readlink)) return -1;
        return FileSystem::readlink(path, buf, n);
    }
    int readDirectory(const char* path, std::vector<std::string>& names) override {
        if (fails(Call::ReadDirectory)) return -1;
        return FileSystem::readDirectory(path, names);
    }
    int link(const char* from, const char* to) override {
        if (fails(Call::Link)) return -1;
        return FileSystem::link(from, to);
    }
    int chmod(const char* path, mode_t mode) override {
        if (fails(Call::Chmod)) return -1;
        return FileSystem::chmod(path, mode);
    }
    int futimens(int fd, const timespec times[2]) override {
        if (fails(Call::Futimens)) return -1;
        return FileSystem::futimens(fd, times);
    }
    int fstat(int fd, struct stat* st) override {
        if (fails(Call::Fstat)) return -1;
        return FileSystem::fstat(fd, st);
    }
    int flock(int fd, int operation) override {
        if (fails(Call::Flock)) return -1;
        return FileSystem::flock(fd, operation);
    }
    int access(const char* path, int mode) override {
        if (fails(Call::Access)) return -1;
        return FileSystem::access(path, mode);
    }
    int realPath(const char* path, std::string& out) override {
        if (fails(Call::RealPath)) return -1;
        return FileSystem::realPath(path, out);
    }

  private:
    int count(Call c) {
        if (tracing_) trace_.push_back(c);
        return ++counts_[c];
    }
    bool decide(Call c, int nth) {
        if (!fault_ || fault_->call != c || fired_ == limit_) return false;
        if (nth == fault_->nth || (fault_->fromThenOn && nth > fault_->nth)) {
            fail(fault_->err);
            return true;
        }
        return false;
    }
    bool fails(Call c) { return decide(c, count(c)); }
    int fail(int err) {
        ++fired_;
        errno = err;
        return -1;
    }
    Call kindOf(int fd) const {
        auto it = fds_.find(fd);
        return it == fds_.end() ? Call::OpenRead : it->second;
    }

    std::optional<Fault> fault_;
    std::map<Call, int> counts_;
    std::map<int, Call> fds_;
    int fired_ = 0;
    int limit_ = -1;
    std::size_t maxRead_ = std::numeric_limits<std::size_t>::max();
    int shortReads_ = 0;
    bool tracing_ = false;
    std::vector<Call> trace_;
};

}  // namespace peliron::settings::faults
