// What the benchmarks share: scratch folders, the settings files they time, whole processes
// started and timed, and the statistics of repeated runs.
//
// Every benchmark times its yardstick in the same run and reports the ratio as a counter; with
// --benchmark_repetitions=N each counter also gets its median, min and max over the runs.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "settings/names.h"
#include "settings/store.h"

extern char** environ;

namespace peliron::bench {

namespace st = peliron::settings;
using Clock = std::chrono::steady_clock;

class TempDir {
  public:
    explicit TempDir(const char* base = nullptr) {
        if (!base) base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/peliron-bench-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file() const { return path_ + "/PELIRON.INI"; }

  private:
    std::string path_;
};

// Flushed, so that no commit timed afterwards pays for writing it out.
inline bool writeFile(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sets the modification time: an hour ago (settled) or an hour ahead, so that the file stays
// "just written" for the whole run.
inline void setAge(const std::string& path, bool settled) {
    timespec times[2] = {{0, UTIME_OMIT}, {}};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec += settled ? -3600 : 3600;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The least that replacing a file of that size atomically and durably costs.
inline bool floorCommit(const std::string& dir, const std::string& target,
                        const std::string& bytes) {
    const std::string tmp = dir + "/.floor.tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    ok = ::fsync(dfd) == 0 && ok;
    return ::close(dfd) == 0 && ok;
}

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The least and the most of the repetitions, beside the mean, median and deviation that the
// library gives every counter (->Apply(withRange)).
inline void withRange(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", [](const std::vector<double>& v) {
         return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
     })->ComputeStatistics("max", [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    });
}

// ---- the settings files

inline std::string netName(int i) {
    return "NET" + std::to_string(i);
}

inline std::vector<std::string> netNames(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back(netName(i));
    return names;
}

inline std::string netSection(const std::string& name, int i) {
    std::string s = "[" + name + "]\r\n";
    for (const auto& [key, value] : st::kInitialNetValues)
        s += std::string(key) + "=" + std::string(value) + "\r\n";
    s += "NetHead=N" + std::to_string(i % 1000) +
         "\r\nLoginID=GUEST0001\r\nPassword=PASSWORD\r\n"
         "PrevMemo=before the patrol\r\nPostMemo=after the patrol\r\n"
         "DealSIM=0\r\nSIMFile=\r\nDealGEN=0\r\nGENFile=\r\nDealPAD=0\r\nPADFile=\r\n"
         "DealTXT=0\r\nTXTFile=\r\nDelPAD=0\r\nUPLProt=Z\r\nDNLProt=Z\r\n";
    return s;
}

// A file as the program leaves it after registering `nets` nets and saving every dialog;
// `padTo` adds sections of nets no longer listed until the file has that size. The program
// section names `terminal` as 秀Term.
inline std::string filledFile(int nets, std::size_t padTo = 0,
                              const std::string& terminal = "C:\\HT\\HIDETERM.EXE") {
    std::string s =
        "[PELIRON]\r\nPosX=0\r\nPosY=0\r\nWidth=640\r\nHideTerm=" + terminal +
        "\r\nEditor=NOTEPAD.EXE\r\nPrompt=50\r\nMessOut=3\r\nDefMemo=\r\nDefLast=\r\n"
        "AccNet=NET1\r\nPLRExit=1\r\nIconRun=1\r\nCloseHT=1\r\nAccMode=0\r\nLogoff=0\r\n";
    for (int i = 1; i <= nets; ++i) s += netSection(netName(i), i);
    for (int i = 1; s.size() < padTo; ++i) s += netSection("OLD" + std::to_string(i), i);
    s += "[Entry]\r\n";
    for (int i = 1; i <= nets; ++i) s += std::to_string(i) + "=" + netName(i) + "\r\n";
    return s;
}

// The shapes of a file of that size that cost the most memory per file byte: 0 one-letter keys
// in one section, 1 the same between blank lines, 2 distinct four-letter keys in one section,
// 3 distinct tiny sections, that section last. A reader that looks into that section indexes
// all its keys.
inline constexpr int kShapes = 4;
inline std::string worstShape(int shape, std::size_t size = st::Store::kMaxFileBytes,
                              const std::string& section = "s") {
    std::string s;
    s.reserve(size);
    // Distinct short names of printable bytes that fold to no other.
    const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+,-./:<>?@^_`{|}~";
    auto name = [&](std::size_t i, int len) {
        std::string n;
        for (int k = 0; k < len; ++k, i /= chars.size()) n += chars[i % chars.size()];
        return n;
    };
    const std::string header = "[" + section + "]\n";
    switch (shape) {
        case 0:
            s = header;
            while (s.size() + 2 <= size) s += "a\n";
            break;
        case 1:
            s = header;
            while (s.size() + 3 <= size) s += "a\n\n";
            break;
        case 2:
            s = header;
            for (std::size_t i = 0; s.size() + 5 <= size; ++i) s += name(i, 4) + "\n";
            break;
        default:
            for (std::size_t i = 0; s.size() + 6 + header.size() <= size; ++i) {
                s += '[';
                s += name(i, 3);
                s += "]\n";
            }
            s += header;
            break;
    }
    return s;
}

// ---- whole processes

// This process's environment with `set` ("NAME=value") put in and the names in `unset` taken
// out.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                                std::initializer_list<const char*> unset = {}) {
    std::vector<std::string> out;
    auto named = [](const std::string& entry, std::string_view name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const char* u : unset) drop = drop || named(entry, u);
        for (const std::string& s : set) drop = drop || named(entry, s.substr(0, s.find('=')));
        if (!drop) out.push_back(entry);
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

// Started with its output (and errors) in `log`, or /dev/null; -1 when it cannot be started.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& log = "/dev/null") {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

// The exit status of the child, or -1 when it was killed or cannot be waited for.
inline int waitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program to its end; its wall-clock time, or nullopt when it failed.
inline std::optional<double> timedRun(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env,
                                      const std::string& log = "/dev/null") {
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = spawn(argv, env, log);
    if (pid < 0 || waitExit(pid) != 0) return std::nullopt;
    return seconds(Clock::now() - t0);
}

// A field of /proc/<pid>/status in KiB (VmHWM: the peak resident size), or -1.
inline long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// The last lines a child wrote to its log, for a failure's message.
inline std::string tailOf(const std::string& log, std::size_t bytes = 600) {
    const std::string text = readFile(log);
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// The slope of log(y) over log(x): y grows as x to that power.
inline double fittedExponent(const std::vector<std::pair<double, double>>& points) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        if (x <= 0 || y <= 0) continue;
        const double lx = std::log(x), ly = std::log(y);
        n += 1;
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
    }
    const double d = n * sxx - sx * sx;
    return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

}  // namespace peliron::bench
