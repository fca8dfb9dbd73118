// Runs the built peliron-ini with exactly the given arguments and environment.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/settings/test_support.h"

namespace peliron::settings::testing {

using Args = std::vector<std::string>;

struct Result {
    int exitCode = -1;
    std::string out, err;
};

// Runs peliron-ini with exactly this environment; output goes through files, so no pipe fills.
inline Result runTool(const TempDir& dir, const Args& args, const Args& env) {
    const std::string bin = PELIRON_BIN_DIR "/peliron-ini";
    const std::string outPath = dir / ".out", errPath = dir / ".err";
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(125);
        ::execve(bin.c_str(), argv.data(), envp.data());
        ::_exit(126);
    }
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
