// The cost of a Register into a well-filled settings file, as one commit and as one commit
// per write, and of reading the longest net list.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/store.h"

namespace {

namespace st = peliron::settings;

class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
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
    std::string file() const { return path_ + "/PELIRON.INI"; }

  private:
    std::string path_;
};

bool writeFile(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

std::string netName(int i) {
    return "NET" + std::to_string(i);
}

std::vector<std::string> netNames(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back(netName(i));
    return names;
}

// A file as the program leaves it after registering `nets` nets and saving every dialog.
std::string filledFile(int nets) {
    std::string s =
        "[PELIRON]\r\nPosX=0\r\nPosY=0\r\nWidth=640\r\nHideTerm=C:\\HT\\HIDETERM.EXE\r\n"
        "Editor=NOTEPAD.EXE\r\nPrompt=50\r\nMessOut=3\r\nDefMemo=\r\nDefLast=\r\nAccNet=NET1\r\n"
        "PLRExit=1\r\nIconRun=1\r\nCloseHT=1\r\nAccMode=0\r\nLogoff=0\r\n";
    for (int i = 1; i <= nets; ++i) {
        s += "[" + netName(i) + "]\r\n";
        for (const auto& [key, value] : st::kInitialNetValues)
            s += std::string(key) + "=" + std::string(value) + "\r\n";
        s += "NetHead=N" + std::to_string(i % 1000) +
             "\r\nLoginID=GUEST0001\r\nPassword=PASSWORD\r\n"
             "PrevMemo=before the patrol\r\nPostMemo=after the patrol\r\n"
             "DealSIM=0\r\nSIMFile=\r\nDealGEN=0\r\nGENFile=\r\nDealPAD=0\r\nPADFile=\r\n"
             "DealTXT=0\r\nTXTFile=\r\nDelPAD=0\r\nUPLProt=Z\r\nDNLProt=Z\r\n";
    }
    s += "[Entry]\r\n";
    for (int i = 1; i <= nets; ++i) s += std::to_string(i) + "=" + netName(i) + "\r\n";
    return s;
}

struct Field {
    std::string_view key, value;
};
constexpr Field kFields[] = {{st::key::NetHead, "NEW"},
                             {st::key::LoginID, "GUEST0126"},
                             {st::key::Password, "PASSWORD"},
                             {st::key::PrevMemo, "before the patrol"},
                             {st::key::PostMemo, "after the patrol"}};

// (a) Register of net 126 as one user action: one edit, one commit.
void BM_RegisterOneCommit(benchmark::State& state) {
    TempDir dir;
    if (!dir.ok()) return state.SkipWithError("no temporary directory");
    const std::string base = filledFile(125);
    const std::string net = netName(126);
    const std::vector<std::string> names = netNames(126);
    st::Store store(dir.file());
    for (auto _ : state) {
        state.PauseTiming();
        if (!writeFile(dir.file(), base)) return state.SkipWithError("cannot reset the file");
        state.ResumeTiming();
        st::Transaction e = store.transaction();
        st::Status s = st::writeInitialValues(e, net);
        for (const Field& f : kFields) s = e.writeString(net, f.key, f.value);
        s = st::rewriteNetList(e, names);
        s = e.commit();
        if (!s) return state.SkipWithError(s.message().c_str());
    }
    state.counters["commits"] = 1;
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

// (b) The same writes, each its own commit, as a program calling the profile functions does.
void BM_RegisterCommitPerWrite(benchmark::State& state) {
    TempDir dir;
    if (!dir.ok()) return state.SkipWithError("no temporary directory");
    const std::string base = filledFile(125);
    const std::string net = netName(126);
    const std::vector<std::string> names = netNames(126);
    st::Store store(dir.file());
    int commits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!writeFile(dir.file(), base)) return state.SkipWithError("cannot reset the file");
        state.ResumeTiming();
        st::Status s;
        commits = 0;
        for (const auto& [key, value] : st::kInitialNetValues) {
            s = store.writeString(net, key, value);
            ++commits;
        }
        for (const Field& f : kFields) {
            s = store.writeString(net, f.key, f.value);
            ++commits;
        }
        s = store.removeSection(st::kEntrySection);
        ++commits;
        for (std::size_t i = 0; i < names.size(); ++i) {
            s = store.writeString(st::kEntrySection, std::to_string(i + 1), names[i]);
            ++commits;
        }
        if (!s) return state.SkipWithError(s.message().c_str());
    }
    state.counters["commits"] = commits;
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

// (c) Reading the net list of 127 names from the file; Arg 1: the file is older than 2 s, so
// its parse is reused; Arg 0: it was just written, so every read parses it again.
void BM_ReadNetList127(benchmark::State& state) {
    TempDir dir;
    if (!dir.ok()) return state.SkipWithError("no temporary directory");
    const std::string base = filledFile(127);
    if (!writeFile(dir.file(), base)) return state.SkipWithError("cannot write the file");
    const bool settled = state.range(0) != 0;
    timespec times[2] = {{0, UTIME_OMIT}, {}};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    // Old: a minute ago. Young: an hour ahead, so that it stays "just changed" for the whole run.
    times[1].tv_sec += settled ? -60 : 3600;
    ::utimensat(AT_FDCWD, dir.file().c_str(), times, 0);
    st::Store store(dir.file());
    const bool snapshot = state.range(1) != 0;
    std::size_t count = 0;
    for (auto _ : state) {
        // Arg 1 of the second pair: the dialogs' way, one snapshot for all 127 reads.
        std::vector<std::string> names =
            snapshot ? st::readNetList(store.snapshot()) : st::readNetList(store);
        count = names.size();
        benchmark::DoNotOptimize(names);
    }
    if (count != 127) state.SkipWithError("the net list did not read as 127 names");
    state.counters["file_bytes"] = static_cast<double>(base.size());
}

}  // namespace

BENCHMARK(BM_RegisterOneCommit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterCommitPerWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNetList127)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
