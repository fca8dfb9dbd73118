/*
 * Splits, resolves and names paths and creates missing directories, making its file system calls
 * through the FileSystem it is given. keyedName needs the result of canonicalPath: its digest
 * covers the whole path, so two spellings of one file would get two names.
 */
#include "paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "filesystem.h"

namespace peliron::settings {

std::string dirName(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string commitLockPath(const std::string& file) {
    return dirName(file) + "/." + baseName(file) + ".commit.lock";
}

Status canonicalPath(FileSystem& fs, const std::string& file, std::string& path) {
    std::string dir;
    if (fs.realPath(dirName(file).c_str(), dir) != 0) {
        // Kept first, since building the message may change errno.
        const int err = errno;
        Status s = ioError(dirName(file), "cannot resolve the directory", err);
        errno = err;
        return s;
    }
    // The root already ends in a slash; adding another would give "//NAME".
    path = (dir == "/" ? "" : dir) + "/" + baseName(file);
    return Status::ok();
}

namespace {

// FNV-1a: std::hash need not stay the same across builds and machines.
std::uint64_t fnv1a64(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;
    // Taken as unsigned, so that bytes from 0x80 up give the same digest whether char is signed or
    // not.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string keyedName(const std::string& canonical) {
    std::string name = baseName(canonical);
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
              u == '.' || u == '-' || u == '_'))
            c = '_';
    }
    // ".x" becomes "_.x", so that the name is not a hidden one.
    if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
    // Sixteen hex digits, padded with zeros, and the NUL.
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(fnv1a64(canonical)));
    return name + "-" + digest;
}

Status ioError(const std::string& path, const std::string& what, int err, Code code) {
    return {code, path + ": " + what + ": " + std::strerror(err), err};
}

Status makeDirectories(FileSystem& fs, const std::string& dir, const std::string& forFile,
                       std::vector<std::string>* made) {
    // Collected from the inside out and created in reverse: when only "/a" exists, "/a/b/c"
    // collects "/a/b/c", then "/a/b", and "/a/b" is made first.
    std::vector<std::string> missing;
    for (std::string d = dir;;) {
        struct stat st {};
        if (fs.stat(d.c_str(), &st) == 0) break;
        if (errno != ENOENT) return ioError(forFile, "cannot examine the directory " + d, errno);
        missing.push_back(d);
        std::string up = dirName(d);
        // "/" and "." are their own parents and end the walk.
        if (up == d) break;
        d = std::move(up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may have made the directory since the stat, so EEXIST counts as success.
        if (fs.mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return ioError(forFile, "cannot create the directory " + *it, errno);
        if (made) made->push_back(*it);
    }
    return Status::ok();
}

}  // namespace peliron::settings
