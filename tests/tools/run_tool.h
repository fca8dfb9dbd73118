// Starts or runs the built peliron-ini with exactly the given arguments and environment.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/settings/test_support.h"

namespace peliron::settings::testing {

using Args = std::vector<std::string>;

struct Result {
    int exitCode = -1;
    std::string out, err;
};

// Starts peliron-ini with exactly these arguments and this environment, its output into the
// files given; `inChild` runs in the new process before the program (dropping privileges, say)
// and ends it with status 125 when it fails.
inline pid_t startTool(const Args& args, const Args& env, const std::string& out,
                       const std::string& err, const std::function<bool()>& inChild = {}) {
    const std::string bin = PELIRON_BIN_DIR "/peliron-ini";
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(125);
        if (inChild && !inChild()) ::_exit(125);
        ::execve(bin.c_str(), argv.data(), envp.data());
        ::_exit(126);
    }
    return pid;
}

// Runs peliron-ini with exactly this environment; output goes through files, so no pipe fills.
inline Result runTool(const TempDir& dir, const Args& args, const Args& env) {
    const std::string outPath = dir / ".out", errPath = dir / ".err";
    const pid_t pid = startTool(args, env, outPath, errPath);
    Result r;
    if (pid < 0) return r;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.out = readFile(outPath).value_or("");
    r.err = readFile(errPath).value_or("");
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return r;
}

}  // namespace peliron::settings::testing
