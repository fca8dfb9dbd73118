// The commands as whole processes, each against its yardstick in the same rounds:
//   BM_Nets     `peliron nets` against `peliron-ini get Entry 1`, and both against `cat` of the
//               file (per_get, per_cat, get_per_cat)
//   BM_Connect  `peliron connect NET` (one commit, the keeper and a native terminal started)
//               against `peliron-ini get`, against `peliron-ini set` (one commit), against
//               `cat` and against its floor (start_floor connect: the file's rewrite and
//               flushes and the terminal's start, nothing else); the net changes each round,
//               so that each connect commits. floor_per_get says how much of the aim against
//               get the floor alone takes.
//   BM_Patrol1  `peliron patrol NET` of one net against the same yardsticks, its floor also
//               waiting for the terminal's end and flushing a results line
// and, from the dynamic loader's log (LD_DEBUG=libs), how many libraries each process loads,
// and how many of them are of a graphical interface (Qt's GUI libraries, X, fonts, GL).
//   commands_bench [--benchmark_repetitions=5 ...]
#include <sys/file.h>

#include <map>
#include <thread>

#include "bench_support.h"

namespace peliron::bench {
namespace {

// A home with the settings file of 126 nets, whose terminal is /bin/true.
class Home {
  public:
    Home() {
        std::error_code ec;
        std::filesystem::create_directories(dir_.path() + "/wine/drive_c/windows", ec);
        ok_ = dir_.ok() && !ec && writeFile(ini(), filledFile(126, 0, "/bin/true"));
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return dir_.path(); }
    std::string ini() const { return dir_.path() + "/wine/drive_c/windows/PELIRON.INI"; }
    std::vector<std::string> env(const std::vector<std::string>& more = {}) const {
        const std::string& h = dir_.path();
        std::vector<std::string> set{"HOME=" + h, "WINEPREFIX=" + h + "/wine",
                                     "XDG_STATE_HOME=" + h + "/state",
                                     "XDG_CONFIG_HOME=" + h + "/config", "LC_ALL=C.UTF-8"};
        set.insert(set.end(), more.begin(), more.end());
        return environmentWith(set);
    }
    // Until the run lock is free: the keeper of the last start has ended with its terminal.
    bool waitIdle() const {
        const std::string lock = ini().substr(0, ini().rfind('/') + 1) + ".PELIRON.INI.lock";
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return errno == ENOENT;
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (free) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

  private:
    TempDir dir_;
    bool ok_ = false;
};

// "{n}" in an argument stands for the round's number, so that a set writes a new value each
// round and so commits.
using Command = std::vector<std::string>;
Command forRound(Command c, long round) {
    for (std::string& a : c)
        if (const auto at = a.find("{n}"); at != std::string::npos)
            a.replace(at, 3, std::to_string(round));
    return c;
}

// Runs each command once a round, in turns that rotate, and gives each one's median time.
struct Rounds {
    std::vector<std::vector<double>> times;
    std::string error;
};
Rounds runRounds(benchmark::State& state, const Home& home, const std::vector<Command>& commands,
                 const std::function<bool()>& between = {}) {
    Rounds r;
    r.times.resize(commands.size());
    const std::vector<std::string> env = home.env();
    std::size_t first = 0;
    long round = 0;
    for (auto _ : state) {
        ++round;
        double total = 0;
        for (std::size_t k = 0; k < commands.size(); ++k) {
            const std::size_t i = (first + k) % commands.size();
            const std::optional<double> t = timedRun(forRound(commands[i], round), env);
            if (!t) {
                r.error = "failed: " + commands[i][0] + " " + commands[i][1];
                return r;
            }
            if (between && !between()) {
                r.error = "the terminal of a start did not end";
                return r;
            }
            r.times[i].push_back(*t);
            total += *t;
        }
        first = (first + 1) % commands.size();
        state.SetIterationTime(total);
    }
    return r;
}

double medianRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return median(r);
}

// The libraries the loader's log of one process names, and how many of them draw.
struct Loaded {
    int all = 0;
    int gui = 0;
};
std::map<std::string, Loaded> loadedLibraries(const std::string& dir) {
    std::map<std::string, Loaded> out;
    constexpr const char* kGui[] = {"libQt6Gui", "libQt6Widgets", "libxcb",      "libX11",
                                    "libGL",     "libEGL",        "libfontconf", "libfreetype"};
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        Loaded l;
        std::string program;
        std::istringstream in(readFile(entry.path()));
        for (std::string line; std::getline(in, line);) {
            if (const auto at = line.find("initialize program: "); at != std::string::npos)
                program = line.substr(at + 20);
            if (line.find("calling init: ") == std::string::npos) continue;
            ++l.all;
            for (const char* g : kGui) l.gui += line.find(g) != std::string::npos;
        }
        if (!program.empty()) out[program] = l;
    }
    return out;
}

// The libraries of one run of the command and of the processes it starts (keyed by program).
std::map<std::string, Loaded> librariesOf(const Home& home, const Command& command) {
    const std::string dir = home.path() + "/ld";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    timedRun(command, home.env({"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + dir + "/log"}));
    home.waitIdle();
    return loadedLibraries(dir);
}

void countLibraries(benchmark::State& state, const Home& home, const Command& command,
                    const std::string& name) {
    for (const auto& [program, l] : librariesOf(home, forRound(command, 1))) {
        const std::string base = program.substr(program.rfind('/') + 1);
        const std::string tag = base == "peliron" ? name : base;
        state.counters["libs_" + tag] = l.all;
        state.counters["gui_libs_" + tag] = l.gui;
    }
}

const Command kIniGet{PELIRON_INI_EXE, "get", "Entry", "1"};
const Command kIniSet{PELIRON_INI_EXE, "set", "PELIRON", "BenchRound", "{n}"};

void BM_Nets(benchmark::State& state) {
    Home home;
    if (!home.ok()) return state.SkipWithError("cannot write the settings file");
    const Command nets{PELIRON_EXE, "nets"}, cat{"/bin/cat", home.ini()};
    const Rounds r = runRounds(state, home, {nets, kIniGet, cat});
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    state.counters["per_get"] = medianRatio(r.times[0], r.times[1]);
    state.counters["per_cat"] = medianRatio(r.times[0], r.times[2]);
    state.counters["get_per_cat"] = medianRatio(r.times[1], r.times[2]);
    state.counters["nets_ms"] = median(r.times[0]) * 1e3;
    state.counters["get_ms"] = median(r.times[1]) * 1e3;
    state.counters["cat_ms"] = median(r.times[2]) * 1e3;
    countLibraries(state, home, nets, "nets");
    countLibraries(state, home, kIniGet, "ini");
}

// A start of the terminal against the three yardsticks; the next round waits until the keeper
// of the start has ended, outside the times.
void startAgainstIni(benchmark::State& state, const Command& start, const std::string& name) {
    Home home;
    if (!home.ok()) return state.SkipWithError("cannot write the settings file");
    const Command cat{"/bin/cat", home.ini()};
    Command floor{START_FLOOR_EXE, name, home.ini(), "/bin/true", "NET{n}"};
    if (name == "patrol") floor.push_back(home.path() + "/floor.results");
    const Rounds r = runRounds(state, home, {start, kIniGet, kIniSet, cat, floor},
                               [&] { return home.waitIdle(); });
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    state.counters["per_get"] = medianRatio(r.times[0], r.times[1]);
    state.counters["per_set"] = medianRatio(r.times[0], r.times[2]);
    state.counters["per_cat"] = medianRatio(r.times[0], r.times[3]);
    state.counters["per_floor"] = medianRatio(r.times[0], r.times[4]);
    state.counters["floor_per_get"] = medianRatio(r.times[4], r.times[1]);
    state.counters[name + "_ms"] = median(r.times[0]) * 1e3;
    state.counters["get_ms"] = median(r.times[1]) * 1e3;
    state.counters["set_ms"] = median(r.times[2]) * 1e3;
    state.counters["cat_ms"] = median(r.times[3]) * 1e3;
    state.counters["floor_ms"] = median(r.times[4]) * 1e3;
    countLibraries(state, home, start, name);
}

void BM_Connect(benchmark::State& state) {
    startAgainstIni(state, {PELIRON_EXE, "connect", "NET{n}"}, "connect");
}

void BM_Patrol1(benchmark::State& state) {
    startAgainstIni(state, {PELIRON_EXE, "patrol", "NET{n}"}, "patrol");
}

}  // namespace
}  // namespace peliron::bench

using peliron::bench::withRange;
BENCHMARK(peliron::bench::BM_Nets)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(withRange);
BENCHMARK(peliron::bench::BM_Connect)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(withRange);
BENCHMARK(peliron::bench::BM_Patrol1)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(withRange);

BENCHMARK_MAIN();
