/*
 * Runs an Xvfb server as a child process and owns it, together with the folder that holds its
 * cookie, through a move-only object. A start writes a random cookie to a file, forks and executes
 * the server with that file, then reads the chosen display number back through a pipe. A start
 * that fails returns an object with the reason in its error text, and whatever was already made is
 * cleaned up by the same stop that the destructor and move assignment use.
 */
#include "launch/privatedisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launch/capture.h"

extern char** environ;

namespace peliron::launch {

namespace {

using Clock = std::chrono::steady_clock;

// A loaded machine takes a while to start an X server; far less than a net's time limit.
constexpr std::chrono::seconds kStartLimit{30};
constexpr std::chrono::milliseconds kEndLimit{5000};

// High byte first, the order of the authority file's 16-bit numbers: 18 becomes the bytes 0x00
// 0x12.
void put16(std::string& out, std::size_t n) {
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
}

// One entry that any display of any host matches (FamilyWild, no address, no number), so
// that the server and its clients share it before the server has picked its number.
std::string authorityEntry(const unsigned char (&cookie)[16]) {
    static constexpr std::string_view kName = "MIT-MAGIC-COOKIE-1";
    std::string e;
    put16(e, 0xFFFF);
    put16(e, 0);
    put16(e, 0);
    // Name and cookie each follow their length, so the entry is four numbers of 2 bytes, the 18
    // bytes of the name, 2 bytes of length and 16 of cookie: 44 bytes.
    put16(e, kName.size());
    e += kName;
    put16(e, sizeof cookie);
    e.append(reinterpret_cast<const char*>(cookie), sizeof cookie);
    return e;
}

std::string runtimeFolder() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (run != nullptr && *run == '/' && ::stat(run, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid())
        return run;
    // TMPDIR is taken on its leading slash alone; if it names no folder, mkdtemp in start fails
    // and the error names it.
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
}

}  // namespace

PrivateDisplay PrivateDisplay::start() {
    PrivateDisplay d;
    const std::string xvfb = onPath("Xvfb");
    if (xvfb.empty()) {
        d.error_ = "Xvfb is not on PATH (the package xvfb)";
        return d;
    }
    std::string folder = runtimeFolder() + "/peliron-display-XXXXXX";
    // mkdtemp replaces the six X in place and creates the folder with mode 0700, so from here
    // `folder` holds the real name.
    if (::mkdtemp(folder.data()) == nullptr) {
        d.error_ = "cannot make a folder for the display's cookie in " + runtimeFolder() + ": " +
                   std::strerror(errno);
        return d;
    }
    // Stored before the next step that can fail, so that the destructor removes the folder after
    // an early return.
    d.folder_ = folder;
    d.authority_ = folder + "/Xauthority";
    unsigned char cookie[16];
    if (::getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) {
        d.error_ = std::string("no random bytes for the display's cookie: ") + std::strerror(errno);
        return d;
    }
    const std::string entry = authorityEntry(cookie);
    const int afd = ::open(d.authority_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written =
        afd >= 0 && ::write(afd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    if (afd >= 0) ::close(afd);
    if (!written) {
        d.error_ = d.authority_ + ": cannot write the display's cookie: " + std::strerror(errno);
        return d;
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        d.error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
        return d;
    }
    // Everything the child needs is made before the fork.
    constexpr int kDisplayFd = 3;
    std::vector<std::string> args{xvfb,           "-displayfd", std::to_string(kDisplayFd),
                                  "-auth",        d.authority_, "-nolisten",
                                  "tcp",          "-screen",    "0",
                                  "1280x1024x24", "-noreset"};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not change or go away before the
    // exec.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before the fork for the child to compare: a parent that died before prctl took effect
    // would send no signal, but getppid then gives another pid and the child exits.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The server ends with the run that started it, however the run ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(126);
        ::setpgid(0, 0);
        const int nul = ::open("/dev/null", O_RDWR);
        if (nul < 0 || ::dup2(nul, 0) < 0 || ::dup2(nul, 1) < 0 || ::dup2(nul, 2) < 0 ||
            ::dup2(fds[1], kDisplayFd) < 0)
            ::_exit(126);
        ::close_range(kDisplayFd + 1, ~0U, 0);
        // A blocked signal stays blocked across execve, so the inherited mask is emptied;
        // otherwise the SIGTERM from stop might never reach the server.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        d.error_ = std::string("cannot start Xvfb: ") + std::strerror(errno);
        return d;
    }
    // From here ok() is true and stop has a process to end.
    d.pid_ = pid;

    // The server writes its number once it takes connections.
    std::string number;
    const Clock::time_point limit = Clock::now() + kStartLimit;
    bool ended = false;
    while (!ended && Clock::now() < limit) {
        pollfd p{fds[0], POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
        // The time left is worked out anew on each turn, so interruptions don't stretch the limit.
        // It is held at 0 or above because poll takes a negative timeout as no limit.
        const int r = ::poll(&p, 1, left > 0 ? left : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[16];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file: this process has closed its write end, so a server that exits early
        // ends the wait at once instead of after 30 s.
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            // The number may come in pieces, and just the newline shows that it is whole: "1" and
            // then "07\n" give 107, so display_ becomes ":107".
            if (buf[i] == '\n') ended = true;
            if (!ended && buf[i] >= '0' && buf[i] <= '9') number += buf[i];
        }
    }
    ::close(fds[0]);
    if (!ended || number.empty()) {
        d.error_ = "Xvfb did not start (no display number within " +
                   std::to_string(kStartLimit.count()) + " s)";
        // Sets pid_ back to -1, without which ok() would be true for a failed start; error_ is
        // left as it is.
        d.stop();
        return d;
    }
    d.display_ = ":" + number;
    return d;
}

PrivateDisplay::PrivateDisplay(PrivateDisplay&& other) noexcept
    : pid_(other.pid_),
      display_(std::move(other.display_)),
      authority_(std::move(other.authority_)),
      folder_(std::move(other.folder_)),
      error_(std::move(other.error_)) {
    // The pid is a plain copy and a moved-from string has no promised content, so both are reset;
    // else the source's destructor would end the server and remove the folder now owned here.
    other.pid_ = -1;
    other.folder_.clear();
}

PrivateDisplay& PrivateDisplay::operator=(PrivateDisplay&& other) noexcept {
    if (this != &other) {
        // Ends the server held so far before its pid is overwritten. On a self-move this would end
        // the very server to be kept, hence the check above.
        stop();
        pid_ = other.pid_;
        display_ = std::move(other.display_);
        authority_ = std::move(other.authority_);
        folder_ = std::move(other.folder_);
        error_ = std::move(other.error_);
        other.pid_ = -1;
        other.folder_.clear();
    }
    return *this;
}

PrivateDisplay::~PrivateDisplay() {
    stop();
}

// Replaces values already set. Call it after a successful start, since display_ is empty
// otherwise.
void PrivateDisplay::useForChildren() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("XAUTHORITY", authority_.c_str(), 1);
}

// Can be called repeatedly: pid_ of -1 and an empty folder_ skip their halves.
void PrivateDisplay::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const Clock::time_point limit = Clock::now() + kEndLimit;
        bool reaped = false;
        while (!reaped) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            // A result of 0 means still running. An error such as ECHILD means there is no child
            // left to wait for, so it ends the loop too.
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                reaped = true;
            } else if (Clock::now() >= limit) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                reaped = true;
            } else {
                // Polled, since the caller's SIGCHLD may be blocked or handled elsewhere.
                const timespec pause{0, 10'000'000L};
                ::nanosleep(&pause, nullptr);
            }
        }
        pid_ = -1;
    }
    if (!folder_.empty()) {
        // The cookie file goes first, since rmdir removes just an empty folder.
        if (!authority_.empty()) ::unlink(authority_.c_str());
        ::rmdir(folder_.c_str());
        folder_.clear();
    }
}

}  // namespace peliron::launch
