#include "launch/startlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "settings/paths.h"
#include "settings/place.h"
#include "settings/quoted.h"
#include "settings/store.h"

namespace peliron::launch {

std::string startLogPath() {
    return settings::stateDirectory() + "/programs.log";
}

int openStartLog(const std::vector<std::string>& argv) {
    const std::string path = startLogPath();
    if (!settings::makeDirectories(settings::FileSystem::real(), settings::dirName(path), path))
        return -1;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && st.st_size > kStartLogBytes)
        ::rename(path.c_str(), (path + ".old").c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;

    char when[32] = "?";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string("---- ") + when + " start:";
    // Each argument one word of the line, whatever blanks or control characters it holds.
    for (const std::string& arg : argv) {
        line += ' ';
        line += settings::quoted(arg);
    }
    line += '\n';
    // The header only helps to read the log; a start does not fail for it.
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    return fd;
}

}  // namespace peliron::launch
