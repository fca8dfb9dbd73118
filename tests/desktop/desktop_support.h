// The real program on a real X server: a private Xvfb display with openbox for each test, the
// `peliron` binary started on it with its own HOME, and xdotool, xwininfo and xprop to drive
// and watch it. Every wait is for a condition, with a generous time limit, so that a loaded
// machine only makes the tests slower.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

extern char** environ;

namespace peliron::desktop {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for a loaded two-core machine; a test that passes never waits for it.
inline constexpr auto kDeadline = 40s;
inline constexpr auto kPoll = 40ms;

// Polls the condition until it holds or the time limit has passed.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = kDeadline) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (pred()) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

using test::readFile;

// The environment of this process with some variables replaced or removed (an empty value
// removes one).
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& vars) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!vars.count(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : vars)
        if (!value.empty()) out.push_back(name + "=" + value);
    return out;
}

// A started program, ended with SIGKILL at the latest when the object goes.
class Process {
  public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { kill(); }

    // Starts argv with that environment; output to the files (or /dev/null); keepFd stays open
    // in the child.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& out = "/dev/null", const std::string& err = "/dev/null",
               int keepFd = -1) {
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != keepFd) ::close(fd);
            ::execvpe(args[0], args.data(), envp.data());
            // Said on the program's error output, in calls that are safe after a fork.
            const char* why = std::strerror(errno);
            for (const char* part :
                 std::initializer_list<const char*>{"cannot start ", args[0], ": ", why, "\n"})
                if (::write(2, part, std::strlen(part)) < 0) break;
            ::_exit(127);
        }
        return true;
    }
    pid_t pid() const { return pid_; }
    // The exit code (128 + signal) of the program that has ended; -1 before that.
    int status() const { return status_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return true;
        if (r == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    // The exit code once the program has ended within the time limit.
    std::optional<int> wait(std::chrono::milliseconds limit = kDeadline) {
        if (!waitUntil([&] { return !running(); }, limit)) return std::nullopt;
        return status_;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << r.x << ',' << r.y << ' ' << r.w << 'x' << r.h;
}

// One Xvfb display with openbox, a HOME of its own and the program started on it.
class Desktop {
  public:
    Desktop() {
        char tmpl[] = "/tmp/peliron-desktop-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        home_ = dir_ + "/home";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(dir_ + "/tmp");
        startServer();
    }
    ~Desktop() {
        peliron_.kill();
        wm_.kill();
        server_.kill();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ready() const { return ready_; }
    const std::string& dir() const { return dir_; }
    const std::string& display() const { return display_; }
    std::string iniPath() const { return home_ + "/.wine/drive_c/windows/PELIRON.INI"; }
    std::string ini() const { return readFile(iniPath()); }
    void writeIni(const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(iniPath()).parent_path());
        settings::testing::writeFile(iniPath(), bytes);
    }
    std::string pelironErrors() const { return readFile(dir_ + "/peliron.err"); }

    // The environment of the programs on this display: the real platform, no session of the
    // outside (runtime directory, desktop), this HOME.
    std::vector<std::string> env(std::map<std::string, std::string> more = {}) const {
        std::map<std::string, std::string> vars = {
            {"DISPLAY", display_},
            {"HOME", home_},
            {"WINEPREFIX", ""},
            {"XDG_RUNTIME_DIR", ""},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_STATE_HOME", ""},
            {"XDG_DATA_HOME", ""},
            {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"TMPDIR", dir_ + "/tmp"},
            {"QT_QPA_PLATFORM", "xcb"},
            {"LC_ALL", "C.UTF-8"},
        };
        for (auto& [k, v] : more) vars[k] = v;
        return environmentWith(vars);
    }

    // Runs an X client on this display to its end; its standard output, or nullopt when it
    // failed or did not end in time.
    std::optional<std::string> x(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit = 20s) const {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            const std::vector<std::string> e = env();
            std::vector<char*> envp;
            for (const std::string& s : e) envp.push_back(const_cast<char*>(s.c_str()));
            envp.push_back(nullptr);
            ::execvpe(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string out;
        const auto end = Clock::now() + limit;
        char buf[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        // The end of its output comes a moment before the end of the program.
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::max(end - Clock::now(), Clock::duration(1s))));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return out;
    }

    // Keys as xdotool names them ("alt+f", "Return"), to the window that has the focus.
    bool key(const std::vector<std::string>& keys) const {
        std::vector<std::string> argv = {"xdotool", "key", "--delay", "30"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        return x(argv).has_value();
    }
    bool type(const std::string& text) const {
        return x({"xdotool", "type", "--delay", "40", text}).has_value();
    }

    // ---- the program

    bool startPeliron(std::map<std::string, std::string> more = {}) {
        const bool ok = peliron_.start({PELIRON_EXE}, env(std::move(more)), dir_ + "/peliron.out",
                                       dir_ + "/peliron.err");
        if (!ok) {
            startProblem_ = "the program could not be started";
            return false;
        }
        // A program that has ended shows no window: no need to wait the whole time for it.
        main_ = window("^PELIRON$", [&] { return !peliron_.running(); });
        if (main_.empty()) {
            // Tells a program that ended (and how) from one that runs without its window.
            startProblem_ = peliron_.running()
                                ? "no window titled PELIRON, though the program runs"
                                : "the program ended with " + std::to_string(peliron_.status()) +
                                      " before its window was shown";
            startProblem_ += "; mapped windows on the display:";
            for (const std::string& id :
                 lines(x({"xdotool", "search", "--onlyvisible", "--name", "."}).value_or("")))
                startProblem_ +=
                    " [" + id + " " + x({"xdotool", "getwindowname", id}).value_or("") + "]";
            return false;
        }
        if (!waitActive(main_)) {
            startProblem_ = "the window " + main_ + " was shown but never became active";
            return false;
        }
        startProblem_.clear();
        return true;
    }
    Process& peliron() { return peliron_; }
    const std::string& mainWindow() const { return main_; }

    // Ends the program with its menu, from the keyboard, and waits for its end.
    std::optional<int> exitByMenu() {
        if (!openMenu("alt+f")) return std::nullopt;
        key({"x"});
        return peliron_.wait();
    }

    // Opens a popup of the menu bar with its mnemonic and waits until it is shown.
    bool openMenu(const std::string& keys) {
        const std::size_t before = windowsOfPeliron().size();
        key({keys});
        return waitUntil([&] { return windowsOfPeliron().size() > before; });
    }

    // The mapped windows of the program.
    std::vector<std::string> windowsOfPeliron() const {
        if (peliron_.pid() <= 0) return {};
        const auto out =
            x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(peliron_.pid())});
        return lines(out.value_or(""));
    }

    // ---- windows

    // Waits for a mapped window whose title matches; its id, or empty. The wait ends early,
    // with nothing found, once `giveUp` holds.
    std::string window(
        const std::string& title,
        const std::function<bool()>& giveUp = [] { return false; }) const {
        std::string id;
        waitUntil([&] {
            if (giveUp()) return true;
            const auto out = x({"xdotool", "search", "--onlyvisible", "--name", title});
            const auto ids = lines(out.value_or(""));
            if (ids.empty()) return false;
            id = ids.front();
            return true;
        });
        return id;
    }
    bool isMapped(const std::string& id) const {
        const auto out = x({"xwininfo", "-id", id});
        return out && out->find("IsViewable") != std::string::npos;
    }
    bool waitGone(const std::string& id) const {
        return waitUntil([&] { return !isMapped(id); });
    }
    std::string activeWindow() const {
        const auto out = x({"xdotool", "getactivewindow"});
        const auto l = lines(out.value_or(""));
        return l.empty() ? std::string() : l.front();
    }
    std::string activeTitle() const {
        const auto out = x({"xdotool", "getactivewindow", "getwindowname"});
        const auto l = lines(out.value_or(""));
        return l.empty() ? std::string() : l.front();
    }
    bool waitActive(const std::string& id) const {
        return waitUntil([&] { return activeWindow() == id; });
    }
    // Waits for an active window with exactly that title; its id.
    std::string waitActiveTitled(const std::string& title) const {
        std::string id;
        waitUntil([&] {
            if (activeTitle() != title) return false;
            id = activeWindow();
            return true;
        });
        return id;
    }

    // The client area of a window on the screen.
    std::optional<Rect> client(const std::string& id) const {
        const auto out = x({"xwininfo", "-id", id});
        if (!out) return std::nullopt;
        Rect r;
        if (!field(*out, "Absolute upper-left X:", r.x) ||
            !field(*out, "Absolute upper-left Y:", r.y) || !field(*out, "Width:", r.w) ||
            !field(*out, "Height:", r.h))
            return std::nullopt;
        return r;
    }
    // The window manager's frame around it: left, right, top, bottom.
    std::optional<std::vector<int>> frame(const std::string& id) const {
        const auto out = x({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
        if (!out || out->find('=') == std::string::npos) return std::nullopt;
        std::vector<int> v;
        std::stringstream ss(out->substr(out->find('=') + 1));
        std::string part;
        while (std::getline(ss, part, ',')) v.push_back(std::atoi(part.c_str()));
        if (v.size() != 4) return std::nullopt;
        return v;
    }
    // The outer rectangle, frame included, once the window manager has framed the window.
    std::optional<Rect> outer(const std::string& id) const {
        const auto f = frame(id);
        const auto c = client(id);
        if (!f || !c) return std::nullopt;
        return Rect{c->x - (*f)[0], c->y - (*f)[2], c->w + (*f)[0] + (*f)[1],
                    c->h + (*f)[2] + (*f)[3]};
    }
    // Waits until the outer rectangle satisfies the condition; the last one seen.
    template <class Pred>
    std::optional<Rect> waitOuter(const std::string& id, Pred pred) const {
        std::optional<Rect> r;
        waitUntil([&] {
            r = outer(id);
            return r && pred(*r);
        });
        return r;
    }

    // Drags with the left button from one point to another in small steps, as a hand does.
    bool drag(int x0, int y0, int x1, int y1) const {
        auto to = [&](int px, int py) {
            return x({"xdotool", "mousemove", "--sync", std::to_string(px), std::to_string(py)})
                .has_value();
        };
        if (!to(x0, y0) || !x({"xdotool", "mousedown", "1"})) return false;
        constexpr int kSteps = 8;
        for (int i = 1; i <= kSteps; ++i)
            if (!to(x0 + (x1 - x0) * i / kSteps, y0 + (y1 - y0) * i / kSteps)) return false;
        return true;
    }
    bool release() const { return x({"xdotool", "mouseup", "1"}).has_value(); }

    // What the screen holds, for a failure message.
    std::string describe() const {
        std::string s = "windows:\n";
        for (const std::string& id : windowsOfPeliron()) {
            const auto r = outer(id);
            const auto name = x({"xdotool", "getwindowname", id});
            s += "  " + id + " " + (name ? lines(*name).empty() ? "" : lines(*name).front() : "") +
                 " ";
            if (r) {
                std::ostringstream os;
                os << *r;
                s += os.str();
            }
            s += "\n";
        }
        if (!startProblem_.empty()) s += "start: " + startProblem_ + "\n";
        s += "active: " + activeTitle() + "\nstderr of peliron:\n" + pelironErrors();
        return s;
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::stringstream ss(text);
        std::string l;
        while (std::getline(ss, l))
            if (!l.empty()) out.push_back(l);
        return out;
    }

  private:
    static bool field(const std::string& text, const std::string& name, int& value) {
        const auto at = text.find(name);
        if (at == std::string::npos) return false;
        value = std::atoi(text.c_str() + at + name.size());
        return true;
    }

    void startServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const bool started =
            server_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                          environmentWith({}), "/dev/null", dir_ + "/xvfb.err", fds[1]);
        ::close(fds[1]);
        if (!started) {
            ::close(fds[0]);
            return;
        }
        std::string number;
        const auto end = Clock::now() + kDeadline;
        char c = 0;
        while (Clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 500) <= 0) {
                if (!server_.running()) break;
                continue;
            }
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        wm_.start({"openbox", "--sm-disable"}, env(), "/dev/null", dir_ + "/openbox.err");
        // openbox names itself on the root window before it handles map requests, and a
        // window mapped in between stays unmanaged until another event comes: it is ready once
        // it has taken a probe window into its client list. A probe that waits in that gap is
        // followed by another, whose map request wakes it.
        const auto managedBy = Clock::now() + kDeadline;
        std::vector<std::unique_ptr<Process>> probes;
        while (!ready_ && Clock::now() < managedBy) {
            auto probe = std::make_unique<Process>();
            if (!probe->start({"xev", "-geometry", "16x16+0+0"}, env())) break;
            probes.push_back(std::move(probe));
            ready_ = waitUntil([&] { return !managedWindows().empty(); }, 2s);
        }
        probes.clear();
        // The tests start with no window of anybody's on the display.
        ready_ = ready_ && waitUntil([&] { return managedWindows().empty(); });
    }

    // The windows that the window manager manages now.
    std::vector<std::string> managedWindows() const {
        const auto out = x({"xprop", "-root", "-notype", "_NET_CLIENT_LIST"});
        std::vector<std::string> ids;
        if (!out) return ids;
        const std::regex id("0x[0-9a-fA-F]+");
        for (auto it = std::sregex_iterator(out->begin(), out->end(), id);
             it != std::sregex_iterator(); ++it)
            ids.push_back(it->str());
        return ids;
    }

    std::string dir_, home_, display_;
    bool ready_ = false;
    Process server_, wm_, peliron_;
    std::string main_;
    std::string startProblem_;
};

// An integer key of the program section, or nullopt.
inline std::optional<int> storedInt(const std::string& ini, const std::string& key) {
    const std::regex re("(^|\\n)" + key + "=(-?[0-9]+)\\r");
    std::smatch m;
    if (!std::regex_search(ini, m, re)) return std::nullopt;
    return std::atoi(m[2].str().c_str());
}

}  // namespace peliron::desktop
