// Helpers of the fault tests: the store's temporary files, file facts, aged files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/store.h"
#include "tests/settings/test_support.h"

namespace peliron::settings::faults {

namespace testing = peliron::settings::testing;

// Whether the name is one of the store's temporary files for that file name:
// "." + name + "." + 6 letters or digits + ".tmp".
inline bool isTemporaryName(const std::string& name, const std::string& base) {
    const std::string prefix = "." + base + ".";
    if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    const std::size_t letters = name.size() - prefix.size() - 4;
    if (letters != 6) return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + letters; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Every file under the directory whose name ends in ".tmp", as paths relative to it, sorted.
inline std::vector<std::string> temporaryFilesUnder(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            found.push_back(std::filesystem::relative(it->path(), dir).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct FileFacts {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

inline FileFacts factsOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_mode & 07777, st.st_uid, st.st_gid};
}

// The store's history, on in its default place, makes its calls on the real file system, so
// that a test failing the store's calls in turn fails only the commit's own.
inline void keepHistoryThroughRealCalls(Store& store) {
    store.setHistory(History(History::defaultRoot(), FileSystem::real()));
}

inline std::string linkText(const std::string& path) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

inline bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Sets the modification time of the file to that many seconds ago.
inline bool age(const std::string& path, time_t seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {now, now};
    times[1].tv_sec -= seconds;
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace peliron::settings::faults
