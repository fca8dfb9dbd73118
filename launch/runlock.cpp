#include "launch/runlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "settings/codepage.h"
#include "settings/paths.h"

namespace peliron::launch {

namespace {

// The lock file holds the holder's process on its first line and the net of its run on the
// second; far less than this.
constexpr std::size_t kMaxDescription = 512;

std::string readDescription(int fd) {
    char buf[kMaxDescription] = {};
    const ssize_t n = pread(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Over the old bytes first, then cut: a reader meanwhile sees the old or the new holder.
void writeDescription(int fd, int pid, std::string_view net) {
    const std::string text = std::to_string(pid) + "\n" + std::string(net) + "\n";
    if (pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        [[maybe_unused]]
        const int cut = ftruncate(fd, static_cast<off_t>(text.size()));
}

std::string netOf(const std::string& description) {
    const std::size_t first = description.find('\n');
    if (first == std::string::npos) return {};
    const std::size_t second = description.find('\n', first + 1);
    if (second == std::string::npos) return {};
    return description.substr(first + 1, second - first - 1);
}

// Only a regular file or none is a settings file: a link to a device or a folder is refused
// before anything is made.
std::string settingsFileProblem(const std::string& settingsPath) {
    struct stat st {};
    if (stat(settingsPath.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return settingsPath + ": cannot read: " + std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) return settingsPath + ": not a regular file";
    return {};
}

}  // namespace

std::string RunLock::lockPathFor(const std::string& settingsPath) {
    return settings::dirName(settingsPath) + "/." + settings::baseName(settingsPath) + ".lock";
}

void RunLock::nameHolder(int fd, int pid) {
    writeDescription(fd, pid, netOf(readDescription(fd)));
}

void RunLock::setNet(std::string_view cp932Net) {
    if (fd_ < 0) return;
    writeDescription(fd_, getpid(), settings::cp932ToUtf8Lossy(cp932Net));
}

RunLock RunLock::take(const std::string& settingsPath) {
    RunLock lock;
    lock.state_ = State::Failed;
    lock.path_ = lockPathFor(settingsPath);
    if (std::string problem = settingsFileProblem(settingsPath); !problem.empty()) {
        lock.message_ = std::move(problem);
        return lock;
    }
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
            const std::string description = readDescription(lock.fd_);
            lock.holder_ = std::atoi(description.c_str());
            lock.net_ = netOf(description);
            lock.message_ = lock.path_ + ": held by another run";
        } else {
            lock.message_ = lock.path_ + ": cannot lock: " + std::strerror(errno);
        }
        close(lock.fd_);
        lock.fd_ = -1;
        return lock;
    }
    // The holder's process, for the message of a refused run; the net follows with the record.
    writeDescription(lock.fd_, getpid(), {});
    lock.state_ = State::Held;
    return lock;
}

RunLock::RunLock(RunLock&& other) noexcept
    : state_(other.state_),
      fd_(other.fd_),
      holder_(other.holder_),
      net_(std::move(other.net_)),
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
        net_ = std::move(other.net_);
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
    // Closing drops this copy of the lock; a keeper's copy holds it on while its terminal runs.
    // The file stays, so that no two runs ever lock different files.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace peliron::launch
