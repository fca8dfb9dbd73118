// PELIRON's commits beside the profile functions' writes under real Wine. The macro writes
// through WritePrivateProfileStringA, which takes no lock: it reads the file (or its cached copy,
// read again when the file's time changed), and writes all of it in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "settings/store.h"
#include "tests/faults/processes.h"
#include "tests/wine/wine_support.h"

namespace peliron::wine {
namespace {

using namespace std::chrono_literals;
using settings::Code;
using settings::FileSystem;
using settings::History;
using settings::Status;
using settings::Store;
using settings::Transaction;

const std::string kIni = kPrefix + "/drive_c/windows/PELIRON.INI";
const std::string kBase = "[PELIRON]\r\nPrompt=50\r\nPosX=11\r\n";

// The prefix's settings file as a test found it, put back at its end, and the writer stand-in.
class WineWriters : public ::testing::Test {
  protected:
    WineWriters() : folder_("T_WRITERS") {
        folder_.install("writer.exe", "WRITER.EXE");
        saved_ = readAll(kIni);
        settings::testing::writeFile(kIni, kBase, 0600);
    }
    ~WineWriters() override { settings::testing::writeFile(kIni, saved_, 0600); }

    std::string writer() const { return folder_.windows("WRITER.EXE"); }
    // The lines of the stand-in's record, once it is whole.
    std::vector<std::string> record(const std::string& name) const {
        return waitForLines(folder_.dir() / name, kWineLimit).value_or(std::vector<std::string>{});
    }

    WineEnvironment wine_;
    PrefixFolder folder_;
    std::string saved_;
};

// Runs the macro's write when the commit flushes its temporary file: after the commit read the
// file it applies its writes to, before its rename.
class MacroWritesAtTheFlush : public FileSystem {
  public:
    explicit MacroWritesAtTheFlush(std::function<int()> macro) : macro_(std::move(macro)) {}
    int fsync(int fd) override {
        struct stat st {};
        if (runs_ == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            ++runs_;
            status_ = macro_();
        }
        return FileSystem::fsync(fd);
    }
    int runs() const { return runs_; }
    int status() const { return status_; }

  private:
    std::function<int()> macro_;
    int runs_ = 0;
    int status_ = -1;
};

struct MacroWrite {
    const char* what;
    std::vector<std::string> args;  // SECTION KEY VALUE ("-" removes the key)
    const char* section;
    const char* key;
    const char* expected;  // nullptr: the key is gone
};

void PrintTo(const MacroWrite& m, std::ostream* os) {
    *os << settings::testing::nameSafe(m.what);
}

const MacroWrite kMacroWrites[] = {
    {"adds a key", {"S", "W1", "v1"}, "S", "W1", "v1"},
    {"changes a key the commit does not write", {"PELIRON", "PosX", "22"}, "PELIRON", "PosX", "22"},
    {"removes a key", {"PELIRON", "PosX", "-"}, "PELIRON", "PosX", nullptr},
};

class MacroBetweenReadAndRename : public WineWriters,
                                  public ::testing::WithParamInterface<MacroWrite> {};

TEST_P(MacroBetweenReadAndRename, TheCommitRunsItsWritesAgainOnTheMacrosFile) {
    const MacroWrite& m = GetParam();
    std::vector<std::string> args{writer(), folder_.windows("LOG")};
    args.insert(args.end(), m.args.begin(), m.args.end());
    MacroWritesAtTheFlush fs([&] { return runWine(args); });
    Store store(kIni, fs);
    store.setHistory(History(History::defaultRoot(), FileSystem::real()));
    Transaction t = store.transaction();
    ASSERT_TRUE(t.writeInt("PELIRON", "Prompt", 100));
    const Status s = t.commit();
    ASSERT_EQ(fs.runs(), 1);
    ASSERT_EQ(fs.status(), 0) << "the stand-in failed";
    EXPECT_EQ(record("LOG"), (std::vector<std::string>{"write 1 1", "end"}));
    ASSERT_TRUE(s) << s.message();

    // Both writes stand: the macro's, and the commit's on the macro's file.
    Store after(kIni);
    EXPECT_EQ(after.getInt("PELIRON", "Prompt", 0), 100);
    EXPECT_EQ(after.getString(m.section, m.key, "<gone>", 16), m.expected ? m.expected : "<gone>");
}

INSTANTIATE_TEST_SUITE_P(Table, MacroBetweenReadAndRename, ::testing::ValuesIn(kMacroWrites));

// The stand-in writes 300 keys one call after another while eight writers of PELIRON set their
// own key again and again; then the writers stop (each with three more sets), the stand-in
// writes once more, and PELIRON once after it.
//
// What can be asserted is what the commit guarantees. PELIRON's writers take turns on the lock
// and run their writes again on any file that changed since they read it, so a set that
// completed is lost only to a Windows write that overlapped its rename: a call that checked the
// file's time before the rename and writes its cached copy after it, truncating the new file;
// or one whose truncation and write a commit's read fell between (the commit finds the file
// unchanged again only if that write stalls through the commit's own write and flush). Neither
// can be told from outside, so nothing is asserted of the writes made while both sides ran:
// of the stand-in's 300 keys, and of the writers' values before they stop. What no write
// overlaps must stand: every writer's last value, set once the stand-in is waiting; the
// stand-in's last write, made once the writers have ended (the profile functions read the file
// again, its time having changed, and keep what PELIRON wrote); and PELIRON's set after it.
TEST_F(WineWriters, ACommitBesideTheMacrosWritesKeepsWhatNoWriteOverlapped) {
    settings::testing::TempDir dir;
    const std::string go = (folder_.dir() / "GO").string();
    const std::vector<std::string> wineArgs{"wine", writer(), folder_.windows("MANY"), "S", "W",
                                            "*",    "300",    folder_.windows("GO")};
    std::vector<char*> argv;
    for (const std::string& a : wineArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t macro = 0;
    const int spawned = ::posix_spawnp(&macro, "wine", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    // The stand-in has begun writing.
    ASSERT_TRUE(settings::faults::waitUntil(
        [] { return readAll(kIni).find("W1=1") != std::string::npos; }, kWineLimit));

    const settings::faults::Args env{"HOME=" + dir.path(), "XDG_STATE_HOME=" + (dir / "state"),
                                     "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    const std::string stop = dir / "stop";
    auto set = [&](const std::string& key, const std::string& value, const std::string& tag) {
        return settings::faults::startTool({"--file", kIni, "set", "TEST", key, value}, env,
                                           dir / (tag + ".out"), dir / (tag + ".err"));
    };
    constexpr int kWriters = 8;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string tag = "w" + std::to_string(w);
            int n = 0;
            for (int more = 3; more > 0; more -= ::access(stop.c_str(), F_OK) == 0 ? 1 : 0) {
                ++n;
                if (settings::faults::waitForExit(
                        set("KEY_" + std::to_string(w), std::to_string(n), tag), 120s) != 0)
                    ::_exit(1);
            }
            settings::testing::writeFile(dir / (tag + ".last"), std::to_string(n));
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    // The stand-in has made its 300 writes and waits.
    ASSERT_TRUE(settings::faults::waitUntil([&] { return fs::exists(go + ".waiting"); }, 120s));
    settings::testing::writeFile(stop, "");
    for (int w = 0; w < kWriters; ++w) {
        const std::string tag = "w" + std::to_string(w);
        EXPECT_EQ(settings::faults::waitForExit(writers[static_cast<std::size_t>(w)], 240s), 0)
            << "writer " << w << ": "
            << settings::testing::readFile(dir / (tag + ".err")).value_or("");
    }
    settings::testing::writeFile(go, "");
    EXPECT_EQ(settings::faults::waitForExit(macro, kWineLimit), 0);
    EXPECT_EQ(settings::faults::waitForExit(set("AFTER", "1", "after"), 60s), 0)
        << settings::testing::readFile(dir / "after.err").value_or("");

    const std::vector<std::string> lines = record("MANY");
    ASSERT_EQ(lines.size(), 302u);
    for (const std::string& line : lines) {
        if (line != "end") {
            EXPECT_EQ(line.substr(line.rfind(' ')), " 1") << line;
        }
    }
    Store store(kIni);
    ASSERT_TRUE(store.readStatus()) << store.readStatus().message();
    for (int w = 0; w < kWriters; ++w) {
        const std::string last =
            settings::testing::readFile(dir / ("w" + std::to_string(w) + ".last")).value_or("?");
        EXPECT_EQ(store.getString("TEST", "KEY_" + std::to_string(w), "<missing>", 16), last)
            << "writer " << w;
    }
    EXPECT_EQ(store.getString("S", "W", "<missing>", 16), "LAST");
    EXPECT_EQ(store.getString("TEST", "AFTER", "<missing>", 16), "1");
    int kept = 0;
    for (int i = 1; i <= 300; ++i)
        if (store.getString("S", "W" + std::to_string(i), "", 8) == std::to_string(i)) ++kept;
    std::printf("of the stand-in's 300 keys written beside the commits, %d stand\n", kept);
}

}  // namespace
}  // namespace peliron::wine
