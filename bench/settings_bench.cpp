// The cost of the store against the floor that the system sets, both timed in the same run:
// a Register as one commit (with the commit lock taken and the file checked again before its
// rename) against the bare write + fsync + rename + directory fsync of a file of the same size,
// and reading the longest net list (as one list and as single keys) against as many stat()
// calls.
// Each round times the two side by side; the counters give the medians of the rounds:
//   per_floor  Register time / floor time of that round
//   steps_us   of the Register, the transaction's steps before its commit
//   tidy_us    with the history, its tidying after the Register (the window's idle time)
//   per_stats  net list read time / time of 127 stat() calls of that round
// and for one parse its time in microseconds, for a read of a file of the largest size its
// peak memory per file byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/store.h"

namespace {

using namespace peliron::bench;

struct Field {
    std::string_view key, value;
};
constexpr Field kFields[] = {{st::key::NetHead, "NEW"},
                             {st::key::LoginID, "GUEST0126"},
                             {st::key::Password, "PASSWORD"},
                             {st::key::PrevMemo, "before the patrol"},
                             {st::key::PostMemo, "after the patrol"}};

// A week of patrols of 10 nets a night and the saves between them.
constexpr std::size_t kHistoryVersions = 150;

// Register of net 126 as one user action (one transaction, one commit), against the floor of a
// file of its size. Args: the size the file is padded to with sections of unlisted nets;
// whether the store holds the parse of the file already (as the window that shows it does);
// whether the history is on.
void BM_Register(benchmark::State& state) {
    TempDir dir;
    if (!dir.ok()) return state.SkipWithError("no temporary directory");
    const std::string base = filledFile(125, static_cast<std::size_t>(state.range(0)));
    const std::string floorTarget = dir.path() + "/FLOOR.INI";
    const std::string net = netName(126);
    const std::vector<std::string> names = netNames(126);
    st::Store store(dir.file());
    // The user's history stays untouched: with Arg 2 set the versions go beside the file.
    // The history stays at the size a week of nightly patrols and saves leaves it, rather than
    // growing with the number of rounds: past that, each commit's version drops the oldest, as
    // the rule by age drops a week-old one in use. The folder changes only by the commits, as
    // it does in use.
    // Its tidying is left for after the Register, as the window leaves it for when its
    // events are done, and timed on its own.
    if (state.range(2)) {
        store.setHistory(st::History(
            dir.path() + "/history", st::FileSystem::real(),
            st::Keeping{
                .newest = kHistoryVersions, .allDays = 0, .dailyDays = 0, .weeklyDays = 0}));
        store.setTidyLater([] {});
    } else
        store.setHistory(std::nullopt);
    std::vector<double> ratios, registers, floors, steps, tidies;
    bool floorFirst = false;
    for (auto _ : state) {
        // Both replace a file in the same state: one written in place, and older than 2 s, as
        // the file is by the time a user has typed a net into the dialog.
        if (!writeFile(dir.file(), base) || !writeFile(floorTarget, base))
            return state.SkipWithError("cannot reset the file");
        setAge(dir.file(), true);
        // Each flush also carries what the journal holds from the step before it, so the two
        // take turns at going first.
        floorFirst = !floorFirst;
        Clock::duration floorTime{};
        const auto timeFloor = [&] {
            // Its file is read first, as the net dialog read the file the Register replaces:
            // replacing a file just read costs a few microseconds more.
            if (readFile(floorTarget).size() != base.size()) return false;
            const auto f0 = Clock::now();
            const bool ok = floorCommit(dir.path(), floorTarget, base);
            floorTime = Clock::now() - f0;
            return ok;
        };
        if (floorFirst && !timeFloor()) return state.SkipWithError("floor failed");
        // The window holds the parse of the file it shows when Register is pressed: the net
        // dialog read the net list, at the end of the file, when it opened.
        if (state.range(1) && st::readNetList(store).size() != 125)
            return state.SkipWithError("the net list did not read");
        const auto t0 = Clock::now();
        st::Transaction e = store.transaction();
        st::Status s = st::writeInitialValues(e, net);
        for (const Field& f : kFields) s = e.writeString(net, f.key, f.value);
        s = st::rewriteNetList(e, names);
        const auto tc = Clock::now();
        s = e.commit();
        const auto t1 = Clock::now();
        if (!s) return state.SkipWithError(s.message().c_str());
        [[maybe_unused]] const st::Status tidied = store.tidy();
        tidies.push_back(seconds(Clock::now() - t1));
        if (!floorFirst && !timeFloor()) return state.SkipWithError("floor failed");
        state.SetIterationTime(seconds(t1 - t0));
        registers.push_back(seconds(t1 - t0));
        steps.push_back(seconds(tc - t0));
        floors.push_back(seconds(floorTime));
        ratios.push_back(seconds(t1 - t0) / seconds(floorTime));
    }
    state.counters["per_floor"] = median(ratios);
    state.counters["register_us"] = median(registers) * 1e6;
    state.counters["floor_us"] = median(floors) * 1e6;
    state.counters["steps_us"] = median(steps) * 1e6;
    state.counters["tidy_us"] = median(tidies) * 1e6;
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

// Reads through the store against 127 stat() calls of the file, side by side in each round.
// Arg 1: the file is settled (older than 2 s); Arg 0: it was just written, so every look at it
// reads its bytes and compares them with what the store holds.
template <class Read>
void readAgainstStats(benchmark::State& state, Read read) {
    TempDir dir;
    if (!dir.ok()) return state.SkipWithError("no temporary directory");
    const std::string base = filledFile(127);
    if (!writeFile(dir.file(), base)) return state.SkipWithError("cannot write the file");
    setAge(dir.file(), state.range(0) != 0);
    const std::string path = dir.file();
    st::Store store(path);
    std::vector<double> ratios, readsUs;
    std::size_t count = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<std::string> names = read(store);
        const auto t1 = Clock::now();
        for (int i = 0; i < 127; ++i) {
            struct stat sb {};
            benchmark::DoNotOptimize(::stat(path.c_str(), &sb));
        }
        const auto t2 = Clock::now();
        count = names.size();
        benchmark::DoNotOptimize(names);
        state.SetIterationTime(seconds(t1 - t0));
        readsUs.push_back(seconds(t1 - t0) * 1e6);
        ratios.push_back(seconds(t1 - t0) / seconds(t2 - t1));
    }
    if (count != 127) state.SkipWithError("the net list did not read as 127 names");
    state.counters["per_stats"] = median(ratios);
    state.counters["read_us"] = median(readsUs);
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

// The net list of 127 names through the store: one look at the file for the whole list.
void BM_ReadNetList127(benchmark::State& state) {
    readAgainstStats(state, [](const st::Store& store) { return st::readNetList(store); });
}

// The same 127 names as single key reads, as the profile functions are called: one look at
// the file for each.
void BM_Read127Keys(benchmark::State& state) {
    readAgainstStats(state, [](const st::Store& store) {
        std::vector<std::string> names;
        for (int i = 1; i <= 127; ++i)
            names.push_back(
                store.getString(st::kEntrySection, std::to_string(i), "", st::kNetNameCapacity));
        return names;
    });
}

// One parse of the file. Arg: the size it is padded to.
void BM_Parse(benchmark::State& state) {
    const std::string base = filledFile(126, static_cast<std::size_t>(state.range(0)));
    std::vector<double> us;
    for (auto _ : state) {
        std::string bytes = base;
        const auto t0 = Clock::now();
        st::Document doc = st::Document::parse(std::move(bytes));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(doc);
        state.SetIterationTime(seconds(t1 - t0));
        us.push_back(seconds(t1 - t0) * 1e6);
    }
    state.counters["parse_us"] = median(us);
    state.counters["MB_per_s"] = static_cast<double>(base.size()) / median(us);
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

long childPeakKiB(const std::string& path, bool read) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (read) {
            st::Store store(path);
            // A missing key: the section's keys are all indexed to tell.
            if (store.find("s", "missing key")) ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ru.ru_maxrss;
}

// Peak memory of reading a file of the largest size through the store, in bytes per file
// byte, over what a process that reads nothing holds.
void BM_PeakMemory(benchmark::State& state) {
    TempDir dir;
    if (!dir.ok()) return state.SkipWithError("no temporary directory");
    const std::string bytes = worstShape(static_cast<int>(state.range(0)));
    if (!writeFile(dir.file(), bytes)) return state.SkipWithError("cannot write the file");
    double perByte = 0;
    for (auto _ : state) {
        const long base = childPeakKiB(dir.file(), false), peak = childPeakKiB(dir.file(), true);
        if (base < 0 || peak < 0) return state.SkipWithError("the reading child failed");
        perByte = static_cast<double>(peak - base) * 1024 / static_cast<double>(bytes.size());
    }
    state.counters["bytes_per_file_byte"] = perByte;
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

constexpr std::int64_t kTenMB = 10'000'000;

}  // namespace

BENCHMARK(BM_Register)
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({kTenMB, 0, 0})
    ->Args({kTenMB, 1, 0})
    ->ArgNames({"padded", "parsed", "history"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadNetList127)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read127Keys)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse)->Arg(0)->Arg(kTenMB)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeakMemory)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("shape");

BENCHMARK_MAIN();
