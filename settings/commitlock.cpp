#include "settings/commitlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "settings/paths.h"

namespace peliron::settings {

CommitLock::~CommitLock() {
    if (fd_ >= 0) fs_->close(fd_);
}

Status CommitLock::take(const std::string& target, const struct stat* owner) {
    const std::string path = commitLockPath(target);
    // Not through a planted link, and never waiting on a planted FIFO.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd_ = fs_->open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    if (fd_ < 0 && errno == EACCES) {
        // A lock that another user made readable: flock needs no write access.
        fd_ = fs_->open(path.c_str(), O_RDONLY | kFlags, 0);
        if (fd_ < 0 && errno == ENOENT) errno = EACCES;
    }
    if (fd_ < 0) return ioError(target, "cannot open the commit lock " + path, errno);
    if (owner && ::geteuid() == 0 && owner->st_uid != 0 &&
        fs_->fchown(fd_, owner->st_uid, owner->st_gid) != 0)
        return ioError(target, "cannot give the commit lock " + path + " to the file's owner",
                       errno);
    while (fs_->flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) return ioError(target, "cannot take the commit lock " + path, errno);
    return Status::ok();
}

}  // namespace peliron::settings
