// Stand-in for a started program: writes what it was given and what it inherited to the
// file named by RECORD_FILE, then exits. RECORD_SLEEP delays it by that many seconds. It also
// prints a line on its stdout and one on its stderr, to show where its output goes.
// The file appears at once and whole (written beside it, then renamed).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Descriptors open at start, before this program opens any of its own.
std::string openDescriptors() {
    std::string out;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return "?";
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) == own) continue;
        if (!out.empty()) out += ' ';
        out += entry->d_name;
    }
    closedir(dir);
    return out;
}

std::string statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string fds = openDescriptors();
    const char* target = std::getenv("RECORD_FILE");
    if (target == nullptr) return 2;
    if (const char* delay = std::getenv("RECORD_SLEEP"))
        sleep(static_cast<unsigned>(std::atoi(delay)));

    char link[4096] = {};
    const ssize_t n = readlink("/proc/self/fd/0", link, sizeof link - 1);
    std::ostringstream out;
    out << "pid " << getpid() << '\n'
        << "ppid " << getppid() << '\n'
        << "sid " << getsid(0) << '\n'
        << "stdin " << (n > 0 ? link : "-") << '\n'
        << "fds " << fds << '\n'
        << "sigblk " << statusField("SigBlk") << '\n'
        << "sigign " << statusField("SigIgn") << '\n'
        << "lc_all " << (std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "-") << '\n'
        << "argv\n";
    for (int i = 0; i < argc; ++i) out << argv[i] << '\0';

    std::printf("recorder stdout %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    std::fprintf(stderr, "recorder stderr %d\n", static_cast<int>(getpid()));

    const std::string temp = std::string(target) + ".part";
    {
        std::ofstream file(temp, std::ios::binary);
        file << out.str();
        if (!file.flush()) return 3;
    }
    return std::rename(temp.c_str(), target) == 0 ? 0 : 4;
}
