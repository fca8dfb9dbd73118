#include "paths.h"

#include <sys/stat.h>

#include <cerrno>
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

Status ioError(const std::string& path, const std::string& what, int err, Code code) {
    return {code, path + ": " + what + ": " + std::strerror(err), err};
}

Status makeDirectories(FileSystem& fs, const std::string& dir, const std::string& forFile,
                       std::vector<std::string>* made) {
    std::vector<std::string> missing;
    for (std::string d = dir;;) {
        struct stat st {};
        if (fs.stat(d.c_str(), &st) == 0) break;
        if (errno != ENOENT) return ioError(forFile, "cannot examine the directory " + d, errno);
        missing.push_back(d);
        std::string up = dirName(d);
        if (up == d) break;
        d = std::move(up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (fs.mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return ioError(forFile, "cannot create the directory " + *it, errno);
        if (made) made->push_back(*it);
    }
    return Status::ok();
}

}  // namespace peliron::settings
