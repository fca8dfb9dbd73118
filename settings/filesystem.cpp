/*
 * Passes file operations through virtual methods to the system calls, so that a test can override
 * one and make it fail. Most methods forward their arguments and leave the result and errno as the
 * system set them. The whole-file helpers at the end take a FileSystem and go through it too,
 * turning failures into errno values as their return value.
 */
#include "filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace peliron::settings {

FileIdentity FileIdentity::of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Nanoseconds count too, so two writes within one second that leave the size alone can still
// differ.
bool FileIdentity::operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
}

int FileSystem::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int FileSystem::createTemporary(char* pathTemplate, int suffixLength, int flags) {
    return ::mkostemps(pathTemplate, suffixLength, flags);
}
ssize_t FileSystem::read(int fd, void* buf, std::size_t n) {
    return ::read(fd, buf, n);
}
ssize_t FileSystem::write(int fd, const void* buf, std::size_t n) {
    return ::write(fd, buf, n);
}
int FileSystem::fsync(int fd) {
    return ::fsync(fd);
}
int FileSystem::close(int fd) {
    return ::close(fd);
}
int FileSystem::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int FileSystem::fchown(int fd, uid_t uid, gid_t gid) {
    return ::fchown(fd, uid, gid);
}
int FileSystem::rename(const char* from, const char* to) {
    return ::rename(from, to);
}
int FileSystem::unlink(const char* path) {
    return ::unlink(path);
}
int FileSystem::mkdir(const char* path, mode_t mode) {
    return ::mkdir(path, mode);
}
int FileSystem::stat(const char* path, struct stat* st) {
    return ::stat(path, st);
}
int FileSystem::lstat(const char* path, struct stat* st) {
    return ::lstat(path, st);
}
ssize_t FileSystem::readlink(const char* path, char* buf, std::size_t n) {
    return ::readlink(path, buf, n);
}
int FileSystem::link(const char* from, const char* to) {
    return ::link(from, to);
}
int FileSystem::chmod(const char* path, mode_t mode) {
    return ::chmod(path, mode);
}
int FileSystem::futimens(int fd, const timespec times[2]) {
    return ::futimens(fd, times);
}
int FileSystem::fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int FileSystem::flock(int fd, int operation) {
    return ::flock(fd, operation);
}
// Plain access() would check the real ids; AT_EACCESS asks for the effective ones.
int FileSystem::access(const char* path, int mode) {
    return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}
int FileSystem::realPath(const char* path, std::string& out) {
    // With a null buffer realpath allocates the result, which is freed below after the copy.
    char* p = ::realpath(path, nullptr);
    if (!p) return -1;
    out = p;
    std::free(p);
    return 0;
}
int FileSystem::readDirectory(const char* path, std::vector<std::string>& names) {
    DIR* d = ::opendir(path);
    if (!d) return -1;
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    // Saved first, because closedir may change errno.
    const int err = errno;
    ::closedir(d);
    if (err == 0) return 0;
    errno = err;
    return -1;
}

FileSystem& FileSystem::real() {
    static FileSystem fs;
    return fs;
}

namespace {

template <typename Buffer>
int readWholeInto(FileSystem& fs, int fd, Buffer& bytes, std::size_t limit, std::size_t expected) {
    // Without a size, a start that fits small files (a /proc file, a path record); the
    // buffer doubles from there.
    constexpr std::size_t kFirstRead = 4096;
    // The spare byte saves a read: with 100 bytes expected, 101 are asked for, and getting 100
    // proves the end.
    bytes.resize(std::min(expected == kUnknownSize ? kFirstRead : expected, limit) + 1);
    // Adding one to kUnknownSize would wrap to 0.
    const std::size_t most = limit == kUnknownSize ? limit : limit + 1;
    std::size_t done = 0;
    const int err = readToEnd(
        fs, fd, limit, expected,
        [&](std::size_t at) {
            // Grows 4097 to 8194 and so on, up to `most`. A full buffer of that size means limit +
            // 1 bytes, which readToEnd has already refused, so the span is never empty.
            if (at == bytes.size()) bytes.resize(std::min(bytes.size() * 2, most));
            return std::span<char>(bytes.data() + at, bytes.size() - at);
        },
        [&](std::string_view piece) {
            done += piece.size();
            return true;
        });
    // Drops the unused room, after a failure as well.
    bytes.resize(done);
    return err;
}

}  // namespace

int readWhole(FileSystem& fs, int fd, std::string& bytes, std::size_t limit, std::size_t expected) {
    return readWholeInto(fs, fd, bytes, limit, expected);
}

int readWhole(FileSystem& fs, int fd, Bytes& bytes, std::size_t limit, std::size_t expected) {
    return readWholeInto(fs, fd, bytes, limit, expected);
}

int writeAll(FileSystem& fs, int fd, std::string_view data) {
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = fs.write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would repeat forever, so it counts as EIO.
        if (n <= 0) return n < 0 ? errno : EIO;
        // A short write goes on from here: after 60 of 100 bytes, the next call offers the last
        // 40.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace peliron::settings
