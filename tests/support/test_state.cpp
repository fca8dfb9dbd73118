// Every test program keeps the settings history in a directory of its own, removed at its end,
// so that no test writes into the user's ~/.local/state. Programs the tests start inherit it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateStateHome {
  public:
    PrivateStateHome() : owner_(::getpid()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/peliron-state-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            path_ = pattern;
            ::setenv("XDG_STATE_HOME", path_.c_str(), 1);
        }
    }
    ~PrivateStateHome() {
        // A forked child that returns through exit() must not take the parent's directory.
        if (path_.empty() || ::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

  private:
    pid_t owner_;
    std::string path_;
};

const PrivateStateHome kStateHome;

}  // namespace
