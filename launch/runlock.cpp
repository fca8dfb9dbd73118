#include "launch/runlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "settings/paths.h"

namespace peliron::launch {

namespace {

int readHolder(int fd) {
    char buf[32] = {};
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    return n > 0 ? std::atoi(buf) : 0;
}

}  // namespace

std::string RunLock::lockPathFor(const std::string& settingsPath) {
    // A symlinked settings file is guarded where its target is, whichever link leads there.
    std::string file = settingsPath;
    if (char* real = realpath(settingsPath.c_str(), nullptr)) {
        file = real;
        std::free(real);
    }
    return settings::dirName(file) + "/." + settings::baseName(file) + ".lock";
}

RunLock RunLock::take(const std::string& settingsPath) {
    RunLock lock;
    lock.state_ = State::Failed;
    lock.path_ = lockPathFor(settingsPath);
    lock.fd_ = open(lock.path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock.fd_ < 0 && (errno == EACCES || errno == EROFS))
        lock.fd_ = open(lock.path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock.fd_ < 0) {
        if (errno == ENOENT) {
            lock.state_ = State::Held;
            return lock;
        }
        lock.message_ = lock.path_ + ": cannot open the lock file: " + std::strerror(errno);
        return lock;
    }
    while (flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            lock.state_ = State::Busy;
            lock.holder_ = readHolder(lock.fd_);
            lock.message_ = lock.path_ + ": held by another run";
        } else {
            lock.message_ = lock.path_ + ": cannot lock: " + std::strerror(errno);
        }
        close(lock.fd_);
        lock.fd_ = -1;
        return lock;
    }
    // The holder's process number, for the message of a refused run.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lock.fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t n = pwrite(lock.fd_, pid.data(), pid.size(), 0);
    }
    lock.state_ = State::Held;
    return lock;
}

RunLock::RunLock(RunLock&& other) noexcept
    : state_(other.state_),
      fd_(other.fd_),
      holder_(other.holder_),
      path_(std::move(other.path_)),
      message_(std::move(other.message_)) {
    other.fd_ = -1;
    other.state_ = State::None;
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = other.state_;
        fd_ = other.fd_;
        holder_ = other.holder_;
        path_ = std::move(other.path_);
        message_ = std::move(other.message_);
        other.fd_ = -1;
        other.state_ = State::None;
    }
    return *this;
}

RunLock::~RunLock() {
    release();
}

void RunLock::release() {
    // Closing drops the lock; the file stays, so that no two runs ever lock different files.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace peliron::launch
