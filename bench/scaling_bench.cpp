// How the store's costs grow with the size of the settings file, from 1 KiB to 16 MiB: a
// parse of every line, a first read through a new store (stat, read, the first section), a
// commit of one changed value against
// the floor of the same bytes (write + fsync + rename + directory fsync, timed beside it), the
// first look into a section that holds every key of the file, and the peak memory of a read. At the
// end the exponent of each is printed, fitted to log(cost) over log(size): 1 is linear. Files are
// nets' sections as the program writes them, and for the parse and the peak also the worst shape
// (distinct four-letter keys).
//   scaling_bench [--benchmark_repetitions=5 ...]
#include <cstdio>
#include <map>

#include "bench_support.h"

namespace peliron::bench {
namespace {

constexpr std::int64_t kSmallest = 1024;
constexpr std::int64_t kLargest = st::Store::kMaxFileBytes;

// Sections of nets up to that size exactly (the last line cut where the size ends).
std::string sized(std::size_t size, bool worst) {
    std::string s = worst ? worstShape(2, size) : filledFile(0, size);
    s.resize(size, '\n');
    return s;
}

void BM_Parse(benchmark::State& state) {
    const std::string base = sized(static_cast<std::size_t>(state.range(0)), state.range(1));
    std::vector<double> us;
    for (auto _ : state) {
        std::string bytes = base;
        const Clock::time_point t0 = Clock::now();
        st::Document doc = st::Document::parse(std::move(bytes));
        // A look for a section that is not there parses every line.
        const bool found = doc.find("no such section", "k").has_value();
        const Clock::time_point t1 = Clock::now();
        if (found) return state.SkipWithError("found the missing");
        benchmark::DoNotOptimize(doc);
        state.SetIterationTime(seconds(t1 - t0));
        us.push_back(seconds(t1 - t0) * 1e6);
    }
    state.counters["us"] = median(us);
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

// The first look into a section that holds the whole file: its keys indexed (the worst shape,
// distinct four-letter keys), for a key it does not hold.
void BM_Index(benchmark::State& state) {
    const std::string base = sized(static_cast<std::size_t>(state.range(0)), true);
    std::vector<double> us;
    for (auto _ : state) {
        const st::Document doc = st::Document::parse(std::string_view(base));
        const Clock::time_point t0 = Clock::now();
        const std::optional<std::string_view> v = doc.find("s", "missing key");
        const Clock::time_point t1 = Clock::now();
        if (v) return state.SkipWithError("a missing key was found");
        state.SetIterationTime(seconds(t1 - t0));
        us.push_back(seconds(t1 - t0) * 1e6);
    }
    state.counters["us"] = median(us);
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

// A new store's first look at the file, as the window's start makes it: stat, read, the parse
// of the first section; one key found.
void BM_Read(benchmark::State& state) {
    TempDir dir;
    const std::string base = sized(static_cast<std::size_t>(state.range(0)), false);
    if (!dir.ok() || !writeFile(dir.file(), base))
        return state.SkipWithError("cannot write the file");
    setAge(dir.file(), true);
    std::vector<double> us;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        st::Store store(dir.file());
        const std::optional<std::string> v = store.find(st::kProgramSection, st::key::HideTerm);
        const Clock::time_point t1 = Clock::now();
        if (!v) return state.SkipWithError("the key did not read");
        state.SetIterationTime(seconds(t1 - t0));
        us.push_back(seconds(t1 - t0) * 1e6);
    }
    state.counters["us"] = median(us);
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

// One changed value committed by a store that holds the parse of the whole file (as the
// window does once a dialog has read the net list), the history off, against the floor of the
// same bytes; the two take turns at going first.
void BM_Commit(benchmark::State& state) {
    TempDir dir;
    if (!dir.ok()) return state.SkipWithError("no temporary directory");
    // Room for the longer value: no commit makes a file larger than the largest.
    const std::string base = sized(static_cast<std::size_t>(state.range(0)) - 16, false);
    const std::string floorTarget = dir.path() + "/FLOOR.INI";
    st::Store store(dir.file());
    store.setHistory(std::nullopt);
    std::vector<double> us, floors, ratios;
    bool floorFirst = false;
    int round = 0;
    for (auto _ : state) {
        if (!writeFile(dir.file(), base) || !writeFile(floorTarget, base))
            return state.SkipWithError("cannot reset the file");
        setAge(dir.file(), true);
        // The window holds the parse of the whole file once a dialog has looked through it: a
        // look for a section that is not there parses every line.
        if (store.find("no such section", "k")) return state.SkipWithError("found the missing");
        floorFirst = !floorFirst;
        Clock::duration floorTime{};
        const auto timeFloor = [&] {
            const Clock::time_point f0 = Clock::now();
            const bool ok = floorCommit(dir.path(), floorTarget, base);
            floorTime = Clock::now() - f0;
            return ok;
        };
        if (floorFirst && !timeFloor()) return state.SkipWithError("floor failed");
        const Clock::time_point t0 = Clock::now();
        st::Transaction t = store.transaction();
        st::Status s = t.writeInt(st::kProgramSection, st::key::PosX, 100 + (++round % 100));
        if (s) s = t.commit();
        const Clock::time_point t1 = Clock::now();
        if (!s) return state.SkipWithError(s.message().c_str());
        if (!floorFirst && !timeFloor()) return state.SkipWithError("floor failed");
        state.SetIterationTime(seconds(t1 - t0));
        us.push_back(seconds(t1 - t0) * 1e6);
        floors.push_back(seconds(floorTime) * 1e6);
        ratios.push_back(seconds(t1 - t0) / seconds(floorTime));
    }
    state.counters["us"] = median(us);
    state.counters["floor_us"] = median(floors);
    state.counters["per_floor"] = median(ratios);
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

constexpr char kPeakArg[] = "--peak-child";

// The peak resident size of a fresh process that reads the file (none: reads nothing), in KiB:
// a forked one would start with this process's memory and fill its free pages first.
long childPeakKiB(const std::string& dir, const std::string& path, bool read) {
    const std::string out = dir + "/peak";
    if (!timedRun({"/proc/self/exe", kPeakArg, read ? path : "", out}, environmentWith({})))
        return -1;
    return std::atol(readFile(out).c_str());
}

// The child: a look for a section that is not there parses every line; one into the worst
// shape's section, for a key it does not hold, indexes all its keys. Its peak goes to `out`.
int peakChild(const std::string& path, const std::string& out) {
    if (!path.empty()) {
        st::Store store(path);
        if (!store.readStatus() || store.find("no such section", "k") ||
            store.find("s", "missing key"))
            return 3;
    }
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (!f) return 4;
    std::fprintf(f, "%ld\n", statusKiB(::getpid(), "VmHWM"));
    return std::fclose(f) == 0 ? 0 : 4;
}

// The peak of a process that reads the file and parses it whole, over one that reads nothing,
// in bytes.
void BM_Peak(benchmark::State& state) {
    TempDir dir;
    const std::string bytes = sized(static_cast<std::size_t>(state.range(0)), state.range(1));
    if (!dir.ok() || !writeFile(dir.file(), bytes))
        return state.SkipWithError("cannot write the file");
    std::vector<double> over;
    for (auto _ : state) {
        const long base = childPeakKiB(dir.path(), dir.file(), false),
                   peak = childPeakKiB(dir.path(), dir.file(), true);
        if (base < 0 || peak < 0) return state.SkipWithError("the reading child failed");
        over.push_back(static_cast<double>(peak - base) * 1024);
    }
    state.counters["bytes"] = median(over);
    state.counters["per_file_byte"] = median(over) / static_cast<double>(bytes.size());
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

// Prints the runs as the console does, then the exponent of each family, fitted to the
// medians of the repetitions (or the single runs).
class ExponentReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool single = r.aggregate_name.empty() && r.repetitions <= 1;
            if (!single && r.aggregate_name != "median") continue;
            const auto size = r.counters.find("file_bytes");
            if (size == r.counters.end()) continue;
            std::string family = r.run_name.function_name;
            const std::string& args = r.run_name.args;
            if (args.find("worst:1") != std::string::npos) family += " (worst shape)";
            for (const char* c : {"us", "bytes"})
                if (auto it = r.counters.find(c); it != r.counters.end())
                    points_[family].emplace_back(size->second.value, it->second.value);
            if (auto it = r.counters.find("floor_us"); it != r.counters.end())
                points_["floor of the commit"].emplace_back(size->second.value, it->second.value);
            if (auto it = r.counters.find("bytes"); it != r.counters.end())
                peaks_[family].emplace_back(size->second.value, it->second.value);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nexponent of cost over size (log-log fit; 1 = linear)\n");
        std::printf("%-52s %12s %12s %6s\n", "", "1KiB-16MiB", "64KiB-16MiB", "points");
        for (const auto& [family, pts] : points_) {
            std::vector<std::pair<double, double>> upper;
            for (const auto& p : pts)
                if (p.first >= 64 * 1024) upper.push_back(p);
            std::printf("%-52s %12.3f %12.3f %6zu\n", family.c_str(), fittedExponent(pts),
                        fittedExponent(upper), pts.size());
        }
        // A peak holds what the process holds for any file (its read of the smallest): the
        // part that grows with the file is fitted over it.
        for (auto [family, pts] : peaks_) {
            std::sort(pts.begin(), pts.end());
            if (pts.empty()) continue;
            const double base = pts.front().second;
            std::vector<std::pair<double, double>> over, upper;
            for (const auto& [x, y] : pts)
                if (x > pts.front().first) {
                    over.emplace_back(x, y - base);
                    if (x >= 64 * 1024) upper.emplace_back(x, y - base);
                }
            std::printf("%-52s %12.3f %12.3f %6zu\n", (family + " over 1 KiB").c_str(),
                        fittedExponent(over), fittedExponent(upper), over.size());
        }
    }

  private:
    std::map<std::string, std::vector<std::pair<double, double>>> points_, peaks_;
};

void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t s = kSmallest; s <= kLargest; s *= 4) b->Args({s, 0});
    withRange(b);
}
void sizesBothShapes(benchmark::internal::Benchmark* b) {
    for (int worst = 0; worst <= 1; ++worst)
        for (std::int64_t s = kSmallest; s <= kLargest; s *= 4) b->Args({s, worst});
    withRange(b);
}

}  // namespace
}  // namespace peliron::bench

BENCHMARK(peliron::bench::BM_Parse)
    ->Apply(peliron::bench::sizesBothShapes)
    ->ArgNames({"bytes", "worst"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(peliron::bench::BM_Index)
    ->Apply(peliron::bench::sizes)
    ->ArgNames({"bytes", "worst"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(peliron::bench::BM_Read)
    ->Apply(peliron::bench::sizes)
    ->ArgNames({"bytes", "worst"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(peliron::bench::BM_Commit)
    ->Apply(peliron::bench::sizes)
    ->ArgNames({"bytes", "worst"})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(peliron::bench::BM_Peak)
    ->Apply(peliron::bench::sizesBothShapes)
    ->ArgNames({"bytes", "worst"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == peliron::bench::kPeakArg)
        return peliron::bench::peakChild(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    peliron::bench::ExponentReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
