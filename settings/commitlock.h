// The flock that serializes the read-modify-write of PELIRON's processes on one file: the
// settings file, the results of its patrols, the schedule's drop-in. It is taken on the lock
// file beside that file (commitLockPath) from the read to the last step, and the system
// drops it when its holder ends, however it ends.
#pragma once

#include <sys/stat.h>

#include <string>

#include "settings/filesystem.h"
#include "settings/status.h"

namespace peliron::settings {

class CommitLock {
  public:
    explicit CommitLock(FileSystem& fs) : fs_(&fs) {}
    ~CommitLock();
    CommitLock(const CommitLock&) = delete;
    CommitLock& operator=(const CommitLock&) = delete;

    // Waits for the lock of `target`. `owner`, when given, is the file's: run as root, the
    // lock is given to its owner, so that the owner's own writers can open it.
    Status take(const std::string& target, const struct stat* owner = nullptr);

  private:
    FileSystem* fs_;
    int fd_ = -1;
};

}  // namespace peliron::settings
