// The system calls of the store and the history, one seam for tests that make them fail, and
// the whole-file reads and writes made through it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace peliron::settings {

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    // Creates a new file, mode 0600, whose name is the template with its six X before the
    // suffix replaced (mkostemps); the name is written into the template. The descriptor, or -1
    // with errno set.
    virtual int createTemporary(char* pathTemplate, int suffixLength, int flags);
    virtual ssize_t read(int fd, void* buf, std::size_t n);
    virtual ssize_t write(int fd, const void* buf, std::size_t n);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fchown(int fd, uid_t uid, gid_t gid);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int mkdir(const char* path, mode_t mode);
    virtual int stat(const char* path, struct stat* st);
    virtual int lstat(const char* path, struct stat* st);
    virtual ssize_t readlink(const char* path, char* buf, std::size_t n);
    virtual int link(const char* from, const char* to);
    virtual int chmod(const char* path, mode_t mode);
    virtual int futimens(int fd, const timespec times[2]);
    virtual int fstat(int fd, struct stat* st);
    // flock(2) on the open file.
    virtual int flock(int fd, int operation);
    // Whether this process may act on the file so (W_OK, ...), by its effective ids, as an
    // open would decide; 0, or -1 with errno set.
    virtual int access(const char* path, int mode);
    // The path with every link, "." and ".." resolved; 0, or -1 with errno set.
    virtual int realPath(const char* path, std::string& out);
    // The names in the directory, without "." and ".."; 0, or -1 with errno set.
    virtual int readDirectory(const char* path, std::vector<std::string>& names);

    static FileSystem& real();
};

// What tells one state of a file (or a folder) from another without reading it: a rename makes
// another inode, a write in place changes the size or the times.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    static FileIdentity of(const struct stat& st);
    bool operator==(const FileIdentity& o) const;
};

// The largest settings file the store reads (bounded memory), and so the most that a whole
// read of it or of a kept version takes.
inline constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// A size not known beforehand.
inline constexpr std::size_t kUnknownSize = std::numeric_limits<std::size_t>::max();

// Reads the open file from where it stands to its end, at most `limit` bytes. A read that
// comes back short is followed by another: the end is a read of no bytes, or, when the caller
// knows the size (`expected`, from a stat), a short read once that many bytes are in. A read
// interrupted by a signal is made again. `room(done)` gives where the bytes after the first
// `done` go; `take(piece)` gets each read's bytes and may end the read by returning false.
// 0 at the end or when `take` ended it; EFBIG for a file of more than `limit` bytes; or the
// errno of the read that failed.
template <typename Room, typename Take>
int readToEnd(FileSystem& fs, int fd, std::size_t limit, std::size_t expected, Room room,
              Take take) {
    for (std::size_t done = 0;;) {
        const std::span<char> to = room(done);
        // One byte past the limit at most: that byte tells the file is larger.
        const std::size_t want = limit - done < to.size() ? limit - done + 1 : to.size();
        const ssize_t n = fs.read(fd, to.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        const auto got = static_cast<std::size_t>(n);
        done += got;
        if (done > limit) return EFBIG;
        if (!take(std::string_view(to.data(), got))) return 0;
        if (got < want && expected != kUnknownSize && done >= expected) return 0;
    }
}

// The whole file into `bytes`, straight into the string (sized for `expected` bytes and one
// more, which tells that the file has grown since the size was taken). On failure `bytes`
// holds what was read before it. The result as readToEnd's.
int readWhole(FileSystem& fs, int fd, std::string& bytes, std::size_t limit = kMaxFileBytes,
              std::size_t expected = kUnknownSize);

// The same into a buffer that is not zeroed before the read.
int readWhole(FileSystem& fs, int fd, Bytes& bytes, std::size_t limit = kMaxFileBytes,
              std::size_t expected = kUnknownSize);

// Writes all of `data` to fd, again after EINTR; 0, or the errno of the failure (EIO for a
// write that wrote nothing).
int writeAll(FileSystem& fs, int fd, std::string_view data);

}  // namespace peliron::settings
