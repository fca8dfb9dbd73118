// A file system that counts the flushes of directories, and fails them when told to, as a
// failing disk would.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "settings/filesystem.h"

namespace peliron::settings::testing {

class DirectoryFlushes : public FileSystem {
  public:
    explicit DirectoryFlushes(bool fail = false) : fail_(fail) {}
    int open(const char* path, int flags, mode_t mode) override {
        const int fd = FileSystem::open(path, flags, mode);
        if (fd >= 0 && (flags & O_DIRECTORY)) dirs_.push_back(fd);
        return fd;
    }
    int fsync(int fd) override {
        if (std::find(dirs_.begin(), dirs_.end(), fd) == dirs_.end()) return FileSystem::fsync(fd);
        ++flushes_;
        if (!fail_) return FileSystem::fsync(fd);
        errno = EIO;
        return -1;
    }
    int close(int fd) override {
        std::erase(dirs_, fd);
        return FileSystem::close(fd);
    }
    int flushes() const { return flushes_; }

  private:
    bool fail_;
    std::vector<int> dirs_;
    int flushes_ = 0;
};

}  // namespace peliron::settings::testing
