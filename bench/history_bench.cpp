// What keeping the history costs a Register into a file of 125 nets: the same commit with the
// history off, on (a hard link), and on in another file system (a copy), the two alternating
// in one loop, against the bare system calls of a commit and of the history's link in the same
// run; the ratios are printed at the end.
//   history_bench [--benchmark_repetitions=N ...]
// TMPDIR chooses the settings file's file system; the copy case needs /dev/shm on another.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "settings/history.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/store.h"

namespace {

namespace st = peliron::settings;
namespace fs = std::filesystem;

constexpr int kNets = 125;

// A private directory under TMPDIR (or /tmp), or under the given base.
struct Scratch {
    explicit Scratch(const char* base = nullptr) {
        if (!base) base = std::getenv("TMPDIR");
        std::string p =
            std::string(base && *base ? base : "/tmp") + "/peliron-history-bench-XXXXXX";
        if (::mkdtemp(p.data())) path = p;
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    std::string path;
};

std::string netName(int i) {
    return "NET" + std::to_string(i);
}

// One Register of a new net as the net dialog makes it: one transaction, one commit.
st::Status registerNet(st::Store& store, int n) {
    st::Transaction tx = store.transaction();
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back(netName(i));
    if (st::Status s = st::writeInitialValues(tx, netName(n)); !s) return s;
    for (auto [key, value] : {std::pair{st::key::NetHead, "N"},
                              {st::key::LoginID, "GUEST0001"},
                              {st::key::Password, "PASSWORD"},
                              {st::key::PrevMemo, "before the patrol"},
                              {st::key::PostMemo, "after the patrol"}})
        if (st::Status s = tx.writeString(netName(n), key, value); !s) return s;
    if (st::Status s = st::rewriteNetList(tx, names); !s) return s;
    return tx.commit();
}

// The file after 125 Registers, made once through the store.
const std::string& filledFile() {
    static const std::string bytes = [] {
        Scratch dir;
        st::Store store(dir.path + "/PELIRON.INI");
        store.setHistory(std::nullopt);
        for (int n = 1; n <= kNets; ++n)
            if (!registerNet(store, n)) return std::string();
        std::string out;
        char buf[65536];
        int fd = ::open((dir.path + "/PELIRON.INI").c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(got));
        if (fd >= 0) ::close(fd);
        return out;
    }();
    return bytes;
}

// Puts the 125-net file back in place, without a new inode, as the rename left it.
bool reset(const std::string& path) {
    const std::string& bytes = filledFile();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

enum Mode { kOff, kLink, kCopy };

// Arg: 0 the history off, 1 on (beside the file: a link), 2 on in /dev/shm (a copy).
void BM_Register126(benchmark::State& state) {
    const Mode mode = static_cast<Mode>(state.range(0));
    Scratch dir;
    Scratch other(mode == kCopy ? "/dev/shm" : nullptr);
    if (dir.path.empty() || other.path.empty()) return state.SkipWithError("no scratch directory");
    struct stat a {
    }, b{};
    if (mode == kCopy && (::stat(dir.path.c_str(), &a) != 0 ||
                          ::stat(other.path.c_str(), &b) != 0 || a.st_dev == b.st_dev))
        return state.SkipWithError("/dev/shm is on the settings file's file system");
    const std::string path = dir.path + "/PELIRON.INI";
    st::Store store(path);
    if (mode == kOff)
        store.setHistory(std::nullopt);
    else
        store.setHistory(st::History((mode == kCopy ? other.path : dir.path) + "/history",
                                     st::FileSystem::real()));
    if (filledFile().empty()) return state.SkipWithError("cannot make the 125-net file");
    for (auto _ : state) {
        state.PauseTiming();
        if (!reset(path)) return state.SkipWithError("cannot reset the file");
        state.ResumeTiming();
        if (st::Status s = registerNet(store, kNets + 1); !s)
            return state.SkipWithError(s.message().c_str());
    }
    if (mode != kOff) {
        std::vector<st::History::Version> vs;
        if (!store.history()->versions(path, vs) || vs.empty())
            return state.SkipWithError("no version was kept");
        state.counters["versions"] = static_cast<double>(vs.size());
    }
    state.counters["file_bytes"] = static_cast<double>(filledFile().size());
}

double now(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The fairest figure on a loaded machine: each iteration registers once without and once with
// the history (a link), alternating which goes first, so that both see the same load. The
// counters give both means, in wall-clock and in CPU microseconds, and their ratios.
void BM_RegisterOffThenOn(benchmark::State& state) {
    Scratch dir;
    if (dir.path.empty()) return state.SkipWithError("no scratch directory");
    const std::string offPath = dir.path + "/off/PELIRON.INI",
                      onPath = dir.path + "/on/PELIRON.INI";
    ::mkdir((dir.path + "/off").c_str(), 0700);
    ::mkdir((dir.path + "/on").c_str(), 0700);
    st::Store off(offPath), on(onPath);
    off.setHistory(std::nullopt);
    on.setHistory(st::History(dir.path + "/history", st::FileSystem::real()));
    if (filledFile().empty()) return state.SkipWithError("cannot make the 125-net file");
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    long rounds = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const int which = (rounds + k) % 2;  // 0 off, 1 on
            const std::string& path = which ? onPath : offPath;
            if (!reset(path)) return state.SkipWithError("cannot reset the file");
            const double w = now(CLOCK_MONOTONIC), c = now(CLOCK_PROCESS_CPUTIME_ID);
            if (st::Status s = registerNet(which ? on : off, kNets + 1); !s)
                return state.SkipWithError(s.message().c_str());
            wall[which] += now(CLOCK_MONOTONIC) - w;
            cpu[which] += now(CLOCK_PROCESS_CPUTIME_ID) - c;
        }
        ++rounds;
        state.SetIterationTime((wall[0] + wall[1]) / 1e6 / static_cast<double>(rounds));
    }
    if (rounds == 0 || wall[0] <= 0 || cpu[0] <= 0) return;
    const double r = static_cast<double>(rounds);
    state.counters["off_us"] = wall[0] / r;
    state.counters["on_us"] = wall[1] / r;
    state.counters["ratio"] = wall[1] / wall[0];
    state.counters["cpu_off_us"] = cpu[0] / r;
    state.counters["cpu_on_us"] = cpu[1] / r;
    state.counters["cpu_ratio"] = cpu[1] / cpu[0];
}

// The floor: the bare calls of a commit (write a new file, flush it, rename it over the old
// one, flush the directory); with Arg 1 also the history's link of the old file first (every
// version of the last week stays, so none is removed).
void BM_FloorCommit(benchmark::State& state) {
    const bool link = state.range(0) != 0;
    Scratch dir;
    if (dir.path.empty()) return state.SkipWithError("no scratch directory");
    const std::string path = dir.path + "/PELIRON.INI", tmp = dir.path + "/.new";
    const std::string versions = dir.path + "/history";
    ::mkdir(versions.c_str(), 0700);
    const std::string& bytes = filledFile();
    if (!reset(path)) return state.SkipWithError("cannot write the file");
    long n = 0;
    for (auto _ : state) {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool ok = fd >= 0 &&
                  ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  ::fsync(fd) == 0;
        ok = fd >= 0 && ::close(fd) == 0 && ok;
        ++n;
        if (link)
            ok = ok && ::link(path.c_str(), (versions + "/" + std::to_string(n)).c_str()) == 0;
        ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
        int dfd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
        if (dfd >= 0) ::close(dfd);
        if (!ok) return state.SkipWithError("a system call failed");
    }
}

// Prints the runs as the console does, and the ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the run.
        for (const Run& r : runs) {
            if (r.error_occurred || !(r.aggregate_name.empty() || r.aggregate_name == "median"))
                continue;
            times_[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
            for (const char* c : {"ratio", "cpu_ratio"})
                if (auto it = r.counters.find(c); it != r.counters.end())
                    times_[r.run_name.function_name + ":" + c] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        show("Register on / off, alternating (wall clock)", "BM_RegisterOffThenOn:ratio");
        show("Register on / off, alternating (CPU)", "BM_RegisterOffThenOn:cpu_ratio");
        ratio("Register with the history (a link) / without", "BM_Register126/1",
              "BM_Register126/0");
        ratio("Register with the history (a copy) / without", "BM_Register126/2",
              "BM_Register126/0");
        ratio("bare calls with the link / without", "BM_FloorCommit/1", "BM_FloorCommit/0");
        ratio("Register without the history / its bare calls", "BM_Register126/0",
              "BM_FloorCommit/0");
    }

  private:
    void show(const char* what, const std::string& key) {
        if (auto it = times_.find(key); it != times_.end())
            std::printf("%-48s %.3f\n", what, it->second);
    }
    void ratio(const char* what, const std::string& a, const std::string& b) {
        auto x = times_.find(a), y = times_.find(b);
        if (x == times_.end() || y == times_.end() || y->second <= 0) return;
        std::printf("%-48s %.3f\n", what, x->second / y->second);
    }
    std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_Register126)
    ->Arg(kOff)
    ->Arg(kLink)
    ->Arg(kCopy)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_RegisterOffThenOn)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_FloorCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
