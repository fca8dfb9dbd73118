// The stand-in for 秀Term (and, under the name `wine`, for Wine's launcher) that the command
// tests start: it notes its start and end, keeps the settings file as it found it, and lets the
// recording stand-in write its argv. The net (its last argument) says what else it does:
// "fail" exits with status 3, "crash" is ended by SIGSEGV, "flaky" exits with status 3 the
// first time and with 0 after, "slow" takes a second, "hang" leaves an orphan in a session of
// its own and then waits for ever, "relay" waits for ever beside a helper that, once the
// patrol ends it, sends SIGTERM to the patrol: a session's end that comes between two nets;
// "parting" ends normally, and a helper it leaves sends SIGTERM to the patrol once it has. A
// start that finds an earlier start still running notes "overlaps": at most one terminal may
// run per settings file.
#pragma once

#include "tests/cli/cli_support.h"
#include "tests/support/display.h"

namespace peliron::test {

inline constexpr const char kTerminalScript[] = R"(
if [ "$1 $2" = "wineboot --init" ]; then
    echo "$$ wineboot $LC_ALL" >> "$SANDBOX/calls"
    sleep 2
    echo "WINE REGISTRY Version 2" > "$WINEPREFIX/system.reg"
    exit 0
fi
for net; do :; done
for p in $(sed -n 's/ start .*//p' "$SANDBOX/calls" 2>/dev/null); do
    kill -0 "$p" 2>/dev/null && echo "$$ overlaps $p" >> "$SANDBOX/calls"
done
echo "$$ start $net" >> "$SANDBOX/calls"
echo "$DISPLAY $XAUTHORITY" > "$SANDBOX/display.$$"
# Read once through one open, as the macro's profile calls read it: cp gives up on a file that
# a writer's rename replaces between its look and its open.
cat "$WINEPREFIX/drive_c/windows/PELIRON.INI" > "$SANDBOX/ini.$$"
case "$net" in
*hang*)
    ( setsid sleep 300 & echo $! > "$SANDBOX/orphan" )
    echo $$ > "$SANDBOX/hung.part" && mv "$SANDBOX/hung.part" "$SANDBOX/hung"
    exec sleep 300 ;;
*relay*)
    # The terminal's parent is its keeper; the keeper's, the patrol.
    patrol=$(cut -d' ' -f4 /proc/$PPID/stat)
    ( trap "kill -TERM $patrol; exit 0" TERM; while :; do sleep 0.05; done ) &
    exec sleep 300 ;;
*parting*)
    patrol=$(cut -d' ' -f4 /proc/$PPID/stat)
    terminal=$$
    ( while kill -0 $terminal 2>/dev/null; do sleep 0.02; done; kill -TERM $patrol ) & ;;
*slow*) sleep 1 ;;
*break*) rm "$WINEPREFIX/drive_c/windows/PELIRON.INI" && mkdir "$WINEPREFIX/drive_c/windows/PELIRON.INI" ;;
esac
RECORD_FILE="$SANDBOX/record.$$" "$RECORDER" "$@"
echo "$$ end $net" >> "$SANDBOX/calls"
case "$net" in
*fail*) exit 3 ;;
*crash*) kill -SEGV $$ ;;
*flaky*) [ -e "$SANDBOX/flaky" ] || { touch "$SANDBOX/flaky"; exit 3; } ;;
esac
exit 0
)";

// A sandbox with the terminal stand-in in place, both as a native program and as `wine`,
// and a Windows program file where the prefix's C: drive holds it.
class Patrols : public ::testing::Test {
  protected:
    Patrols() {
        terminal_ = box_.script("term", kTerminalScript);
        box_.script("wine", kTerminalScript);
        box_.setEnv("RECORDER=" PELIRON_RECORDER);
        // A Windows terminal starts only where a display opens.
        for (const std::string& e : test::testDisplayEnvironment()) box_.setEnv(e);
        std::filesystem::create_directories(box_.prefix() + "/drive_c/HIDETERM");
        writeFile(box_.prefix() + "/drive_c/HIDETERM/HIDETERM.EXE", "MZ");
    }
    ~Patrols() override {
        // Nothing a test started may outlive it.
        for (const std::string name : {"hung", "orphan"}) {
            const std::string pidText = readFile(box_.file(name));
            if (const int pid = std::atoi(pidText.c_str()); pid > 0) ::kill(pid, SIGKILL);
        }
        // A connect returns while its terminal runs: the sandbox goes once that terminal, and
        // its keeper with it, has ended.
        EXPECT_TRUE(box_.idle()) << "a start of this test still holds the run lock";
    }

    // The settings file with the terminal stand-in and these nets, after `program` lines.
    void writeNets(const std::vector<std::string>& nets, const std::string& program = "") {
        std::string ini = "[PELIRON]\r\nHideTerm=" + terminal_ + "\r\n" + program + "[Entry]\r\n";
        for (std::size_t i = 0; i < nets.size(); ++i)
            ini += std::to_string(i + 1) + "=" + nets[i] + "\r\n";
        box_.writeIni(ini);
    }

    // The stand-in's notes: "start NET" and "end NET", in order, without the pids.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const std::string& l : lines(readFile(box_.file("calls"))))
            out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
    // The pids of the stand-in's starts, in order.
    std::vector<int> startPids() const {
        std::vector<int> out;
        for (const std::string& l : lines(readFile(box_.file("calls"))))
            if (l.find(" start ") != std::string::npos) out.push_back(std::atoi(l.c_str()));
        return out;
    }
    // The argv recorded by the start with this pid.
    Args argvOf(int pid) const {
        return recordedArgv(readFile(box_.file("record." + std::to_string(pid))));
    }
    // The settings file as the start with this pid found it.
    std::string iniSeenBy(int pid) const {
        return readFile(box_.file("ini." + std::to_string(pid)));
    }

    int hungPid() const {
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(box_.file("hung")); }));
        return std::atoi(readFile(box_.file("hung")).c_str());
    }
    // Runs each refused command on a settings file that holds two nets and a stored choice:
    // the exit status and the message are as given, the file keeps every byte, nothing starts.
    struct Refusal {
        Args args;
        int exitCode;
        std::string message;
    };
    void expectRefused(const std::vector<Refusal>& refusals) {
        for (const Refusal& c : refusals) {
            writeNets({"n1", "n2"}, "AccNet=n2\r\nLogoff=2\r\n");
            const std::string before = box_.ini();
            const Result r = box_.run(c.args);
            EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back();
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(box_.ini(), before) << c.args.back();
            EXPECT_FALSE(std::filesystem::exists(box_.file("calls"))) << c.args.back();
        }
    }

    int orphanPid() const { return std::atoi(readFile(box_.file("orphan")).c_str()); }

    Sandbox box_;
    std::string terminal_;
};

// The value of a key line in a settings file's text, or "(none)".
inline std::string valueIn(const std::string& ini, const std::string& key) {
    for (const std::string& l : lines(ini))
        if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    return "(none)";
}

}  // namespace peliron::test
