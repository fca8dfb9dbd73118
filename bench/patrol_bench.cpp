// A patrol of 10 nets against a shell loop that runs the same terminal command ten times, the
// two taking turns in each round:
//   BM_PatrolNative/crowd  the terminal is /bin/true, so that what is left is PELIRON's own
//                          cost: the difference over 10 nets (own_ms_per_net, which holds a
//                          tenth of what a patrol does once), and what one more net adds to a
//                          patrol against what one more round adds to the loop, from a patrol
//                          and a loop of one net in the same rounds (marginal_own_ms_per_net);
//                          beside them the floor of the one commit a net's run options take
//                          (written, flushed, renamed, the folder flushed: commit_floor_ms) and
//                          what a net costs past it (beyond_commit_ms_per_net); with crowd
//                          set, 1000 more idle processes run on the machine meanwhile
//   BM_PatrolWine/icon     the terminal is a Win32 stand-in under real Wine, shown (`wine
//                          PROGRAM NET`) or as an icon (`wine start /wait /min PROGRAM NET`), on
//                          an Xvfb display of the run's own
//   patrol_bench [--benchmark_repetitions=5 ...]
// The Wine rounds need the stand-in built (the tests' wine_standins) and a prefix: the one in
// PELIRON_BENCH_WINEPREFIX, or one made beside the bench on the first run (half a minute).
#include <csignal>
#include <cstdio>

#include "bench_support.h"
#include "launch/privatedisplay.h"

namespace peliron::bench {
namespace {

constexpr int kNets = 10;

class Home {
  public:
    // The settings file in `prefix` (made in the home when empty) with kNets nets.
    Home(const std::string& terminal, bool icon, const std::string& prefix = {})
        : prefix_(prefix.empty() ? dir_.path() + "/wine" : prefix) {
        std::error_code ec;
        std::filesystem::create_directories(prefix_ + "/drive_c/windows", ec);
        std::string ini = filledFile(kNets, 0, terminal);
        const std::string iconRun = "IconRun=1\r\n";
        ini.replace(ini.find(iconRun), iconRun.size(), icon ? iconRun : "IconRun=0\r\n");
        ok_ = dir_.ok() && !ec && writeFile(this->ini(), ini);
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return dir_.path(); }
    std::string ini() const { return prefix_ + "/drive_c/windows/PELIRON.INI"; }
    std::vector<std::string> env(const std::vector<std::string>& more = {}) const {
        const std::string& h = dir_.path();
        std::vector<std::string> set{"HOME=" + h, "WINEPREFIX=" + prefix_,
                                     "XDG_STATE_HOME=" + h + "/state",
                                     "XDG_CONFIG_HOME=" + h + "/config"};
        set.insert(set.end(), more.begin(), more.end());
        return environmentWith(set);
    }

  private:
    TempDir dir_;
    std::string prefix_;
    bool ok_ = false;
};

// `sh -c 'for n in NET1 ... NET10; do COMMAND "$n"; done'`
std::vector<std::string> shellLoop(const std::string& command, int nets = kNets) {
    std::string script = "for n in";
    for (int i = 1; i <= nets; ++i) script += " " + netName(i);
    script += "; do " + command + " \"$n\" || exit 1; done";
    return {"/bin/sh", "-c", script};
}

// Idle processes of this bench, ended when it goes.
class Crowd {
  public:
    explicit Crowd(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::pause();
                ::_exit(0);
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Crowd() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }

  private:
    std::vector<pid_t> pids_;
};

// The least a commit of the settings file costs: the same bytes written aside, flushed,
// renamed over a copy, the folder flushed.
double floorSeconds(const std::string& dir, const std::string& bytes) {
    const std::string target = dir + "/FLOOR.INI", tmp = dir + "/.floor.tmp";
    if (!writeFile(target, bytes)) return 0;
    const Clock::time_point t0 = Clock::now();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dfd >= 0 && ::fsync(dfd) == 0 && ok;
    if (dfd >= 0) ::close(dfd);
    return ok ? seconds(Clock::now() - t0) : 0;
}

struct Turns {
    std::vector<double> patrol, loop, ratio;
    std::vector<double> patrol1, loop1;  // of one net, when asked for
    std::string error;
};

// The patrol and the loop in turns, `state`'s iterations times; with loop1 given, a patrol
// and that loop of one net too.
Turns takeTurns(benchmark::State& state, const Home& home, const std::vector<std::string>& env,
                const std::vector<std::string>& loop, const std::function<void()>& eachRound,
                const std::vector<std::string>& loop1 = {}) {
    Turns t;
    const std::vector<std::string> patrol{PELIRON_EXE, "patrol", "--all", "--timeout", "1"};
    const std::vector<std::string> patrol1{PELIRON_EXE, "patrol", netName(1), "--timeout", "1"};
    const std::string log = home.path() + "/patrol.log";
    bool patrolFirst = false;
    for (auto _ : state) {
        patrolFirst = !patrolFirst;
        std::optional<double> p, l;
        if (patrolFirst) p = timedRun(patrol, env, log);
        l = timedRun(loop, env, log);
        if (!patrolFirst) p = timedRun(patrol, env, log);
        if (!p || !l) {
            t.error = std::string(!p ? "the patrol" : "the loop") + " failed: " + tailOf(log);
            return t;
        }
        if (!loop1.empty()) {
            const std::optional<double> p1 = timedRun(patrol1, env, log);
            const std::optional<double> l1 = timedRun(loop1, env, log);
            if (!p1 || !l1) {
                t.error = "the patrol or the loop of one net failed: " + tailOf(log);
                return t;
            }
            t.patrol1.push_back(*p1);
            t.loop1.push_back(*l1);
        }
        state.SetIterationTime(*p);
        if (std::getenv("PELIRON_BENCH_VERBOSE"))
            std::fprintf(stderr, "round: patrol %.1f ms, loop %.1f ms (%s first)\n", *p * 1e3,
                         *l * 1e3, patrolFirst ? "patrol" : "loop");
        t.patrol.push_back(*p);
        t.loop.push_back(*l);
        t.ratio.push_back(*p / *l);
        if (eachRound) eachRound();
    }
    return t;
}

void BM_PatrolNative(benchmark::State& state) {
    Home home("/bin/true", false);
    if (!home.ok()) return state.SkipWithError("cannot write the settings file");
    const Crowd crowd(state.range(0) ? 1000 : 0);
    const std::string bytes = readFile(home.ini());
    std::vector<double> floors;
    Turns t = takeTurns(
        state, home, home.env(), shellLoop("/bin/true"),
        [&] { floors.push_back(floorSeconds(home.path(), bytes)); }, shellLoop("/bin/true", 1));
    if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
    std::vector<double> own, marginal, beyond;
    for (std::size_t i = 0; i < t.patrol.size(); ++i) {
        own.push_back((t.patrol[i] - t.loop[i]) / kNets * 1e3);
        // Nine nets more against nine rounds more: what a patrol and a loop do once cancels.
        marginal.push_back(((t.patrol[i] - t.patrol1[i]) - (t.loop[i] - t.loop1[i])) / (kNets - 1) *
                           1e3);
        // Past the one thing a net must do beyond the loop: the commit of its run options.
        beyond.push_back(marginal.back() - floors[i] * 1e3);
    }
    state.counters["per_loop"] = median(t.ratio);
    state.counters["own_ms_per_net"] = median(own);
    state.counters["marginal_own_ms_per_net"] = median(marginal);
    state.counters["beyond_commit_ms_per_net"] = median(beyond);
    state.counters["commit_floor_ms"] = median(floors) * 1e3;
    state.counters["patrol_ms"] = median(t.patrol) * 1e3;
    state.counters["loop_ms"] = median(t.loop) * 1e3;
}

// The prefix of the Wine rounds, made once; empty when it cannot be had.
std::string winePrefix(std::string& why) {
    if (const char* given = std::getenv("PELIRON_BENCH_WINEPREFIX"); given && *given) return given;
    const std::string prefix = PELIRON_BENCH_DIR "/wineprefix";
    if (std::filesystem::exists(prefix + "/system.reg")) return prefix;
    const std::string log = PELIRON_BENCH_DIR "/wineprefix-make.log";
    if (!timedRun({"/bin/sh", PELIRON_PREFIX_SCRIPT, "make", prefix}, environmentWith({}), log)) {
        why = "cannot make the Wine prefix: " + tailOf(log);
        return {};
    }
    return prefix;
}

void BM_PatrolWine(benchmark::State& state) {
    const bool icon = state.range(0) != 0;
    if (!std::filesystem::exists(PELIRON_WAITER_EXE))
        return state.SkipWithError("no Win32 stand-in: build the target wine_standins");
    std::string why;
    const std::string prefix = winePrefix(why);
    if (prefix.empty()) return state.SkipWithError(why.c_str());
    const launch::PrivateDisplay display = launch::PrivateDisplay::start();
    if (!display.ok()) return state.SkipWithError(display.error().c_str());
    std::error_code ec;
    std::filesystem::create_directories(prefix + "/drive_c/BENCH", ec);
    std::filesystem::copy_file(PELIRON_WAITER_EXE, prefix + "/drive_c/BENCH/WAITER.EXE",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return state.SkipWithError("cannot put the stand-in into the prefix");
    const std::string program = "C:\\BENCH\\WAITER.EXE";
    Home home(program, icon, prefix);
    if (!home.ok()) return state.SkipWithError("cannot write the settings file");
    // What the patrol sets for a Windows program, and Wine kept quiet, for both.
    const std::vector<std::string> env =
        home.env({"DISPLAY=" + display.display(), "XAUTHORITY=" + display.authority(),
                  "LC_ALL=ja_JP.UTF-8", "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="});
    const std::string command =
        std::string("wine ") + (icon ? "start /wait /min " : "") + "'" + program + "'";
    // The first start of Wine in the prefix starts its server: not timed. The server stays
    // while the rounds follow one another.
    if (!timedRun(shellLoop(command), env, home.path() + "/warm.log"))
        return state.SkipWithError(
            ("wine does not run the stand-in: " + tailOf(home.path() + "/warm.log")).c_str());
    Turns t = takeTurns(state, home, env, shellLoop(command), {});
    if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
    std::vector<double> own;
    for (std::size_t i = 0; i < t.patrol.size(); ++i)
        own.push_back((t.patrol[i] - t.loop[i]) / kNets * 1e3);
    state.counters["per_loop"] = median(t.ratio);
    state.counters["own_ms_per_net"] = median(own);
    state.counters["patrol_ms"] = median(t.patrol) * 1e3;
    state.counters["loop_ms"] = median(t.loop) * 1e3;
}

}  // namespace
}  // namespace peliron::bench

using peliron::bench::withRange;
BENCHMARK(peliron::bench::BM_PatrolNative)
    ->ArgName("crowd")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(withRange);
BENCHMARK(peliron::bench::BM_PatrolWine)
    ->ArgName("icon")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(withRange);

BENCHMARK_MAIN();
