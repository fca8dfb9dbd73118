// The commands of `peliron` run as the built program in a sandbox of their own: a HOME with a
// Wine prefix and a state directory, and a PATH whose first folder holds the stand-ins.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch/runlock.h"
#include "settings/codepage.h"
#include "tests/launch/start_support.h"

namespace peliron::test {

using Args = std::vector<std::string>;

struct Result {
    int exitCode = -1;
    std::string out, err;
};

class Sandbox {
  public:
    Sandbox() : root_(dir_.path()) {
        std::filesystem::create_directories(windows());
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(root_ + "/prefix/dosdevices");
        std::filesystem::create_symlink("../drive_c", root_ + "/prefix/dosdevices/c:");
        // A prefix that Wine has made: a registry of its own.
        std::ofstream(root_ + "/prefix/system.reg") << "WINE REGISTRY Version 2\n";
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string prefix() const { return prefix_.empty() ? root_ + "/prefix" : prefix_; }
    // Another Wine prefix, a real one, in place of the sandbox's own.
    void usePrefix(const std::string& prefix) { prefix_ = prefix; }
    std::string windows() const { return prefix() + "/drive_c/windows"; }
    std::string iniPath() const { return windows() + "/PELIRON.INI"; }
    std::string state() const { return root_ + "/state"; }
    std::string bin() const { return root_ + "/bin"; }
    std::string file(const std::string& name) const { return root_ + "/" + name; }
    std::string patrolLog() const { return readFile(state() + "/peliron/patrol.log"); }

    void writeIni(const std::string& bytes) const { writeFile(iniPath(), bytes); }
    std::string ini() const { return readFile(iniPath()); }

    // An executable shell script in the stand-in folder on PATH.
    std::string script(const std::string& name, const std::string& body) const {
        const std::string path = bin() + "/" + name;
        writeFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // The environment of the commands: no display of any kind, the sandbox's places.
    Args env() const {
        Args e{"HOME=" + root_,
               "WINEPREFIX=" + prefix(),
               "XDG_STATE_HOME=" + state(),
               "PATH=" + bin() + ":/usr/bin:/bin",
               "LC_ALL=C.UTF-8",
               "SANDBOX=" + root_};
        // A later assignment of a name takes the place of an earlier one.
        for (const std::string& x : extraEnv_) {
            const std::string name = x.substr(0, x.find('=') + 1);
            std::erase_if(e, [&name](const std::string& y) { return y.starts_with(name); });
            e.push_back(x);
        }
        return e;
    }
    void setEnv(const std::string& assignment) { extraEnv_.push_back(assignment); }
    // The assignments made so far, and a return to them.
    std::size_t envMark() const { return extraEnv_.size(); }
    void dropEnvFrom(std::size_t mark) { extraEnv_.resize(mark); }

    // Starts `peliron ARGS`, its output going to files.
    int spawn(const Args& args, const std::string& tag = "run") const {
        return spawnProgram(PELIRON_BIN_DIR "/peliron", args, tag);
    }
    // Starts another program in the sandbox's environment, its output going to files.
    int spawnProgram(const std::string& bin, const Args& args, const std::string& tag) const {
        std::vector<char*> argv{const_cast<char*>(bin.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const Args e = env();
        std::vector<char*> envp;
        for (const auto& x : e) envp.push_back(const_cast<char*>(x.c_str()));
        envp.push_back(nullptr);
        const std::string out = file(tag + ".out"), err = file(tag + ".err");
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int r = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || r < 0 || ::dup2(o, 1) < 0 || ::dup2(r, 2) < 0) ::_exit(125);
            ::execve(bin.c_str(), argv.data(), envp.data());
            ::_exit(126);
        }
        return pid;
    }

    // Waits for a spawned run; a run that outlasts the limit is killed and fails the test.
    Result finish(int pid, const std::string& tag = "run",
                  std::chrono::milliseconds limit = 60000ms) const {
        Result r;
        int status = 0;
        const bool ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) {
            ADD_FAILURE() << "peliron did not end in time";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        r.out = readFile(file(tag + ".out"));
        r.err = readFile(file(tag + ".err"));
        return r;
    }

    Result run(const Args& args) const { return finish(spawn(args)); }

    // Waits until no run holds the run lock: the terminal of the last connect has ended, and
    // its keeper with it. The lock file is asked directly, so that this holds whatever stands
    // at the settings file's place.
    bool idle(std::chrono::milliseconds limit = 30000ms) const {
        const std::string lock = launch::RunLock::lockPathFor(iniPath());
        return waitFor(
            [&] {
                const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return errno == ENOENT;
                const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                ::close(fd);
                return free;
            },
            limit);
    }

  private:
    settings::testing::TempDir dir_;
    std::string root_;
    std::string prefix_;
    Args extraEnv_;
};

// The lines of a text, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// The argv that the recording stand-in wrote, NUL-separated after its "argv" line.
inline Args recordedArgv(const std::string& record) {
    Args out;
    const std::size_t at = record.find("argv\n");
    if (at == std::string::npos) return out;
    std::string rest = record.substr(at + 5);
    for (std::size_t start = 0; start < rest.size();) {
        const std::size_t end = rest.find('\0', start);
        out.push_back(rest.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace peliron::test
