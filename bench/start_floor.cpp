// The floor of a connect and of a patrol of one net: the bare system calls that any program
// doing their work must make, with none of the checks, the history, the lock or the logs.
//   start_floor connect FILE PROGRAM ARG
//       reads FILE, writes its bytes to a new file beside it, flushes that file, renames it
//       over FILE, starts PROGRAM ARG in a session of its own (returning once it has been
//       executed) and flushes FILE's folder
//   start_floor patrol FILE PROGRAM ARG RESULTS
//       the same, then waits for PROGRAM's end, appends a line to RESULTS and flushes it
// Exits 0 when every call succeeded, 1 otherwise.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "start_floor: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool readAll(const char* path, std::string& out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return n == 0;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool flushFolderOf(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool patrol = argc == 6 && std::strcmp(argv[1], "patrol") == 0;
    if (!patrol && !(argc == 5 && std::strcmp(argv[1], "connect") == 0)) {
        std::fprintf(stderr, "usage: start_floor connect|patrol FILE PROGRAM ARG [RESULTS]\n");
        return 64;
    }
    const std::string file = argv[2];
    std::string bytes;
    if (!readAll(file.c_str(), bytes)) return fail("read");
    const std::string temp = file + ".floor.tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("create");
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) return fail("write");
    ::close(fd);
    if (::rename(temp.c_str(), file.c_str()) != 0) return fail("rename");

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char* child[] = {argv[3], argv[4], nullptr};
    pid_t pid = 0;
    if ((errno = posix_spawn(&pid, argv[3], nullptr, &attr, child, environ)) != 0)
        return fail("start");
    if (!flushFolderOf(file)) return fail("flush the folder");
    if (!patrol) return 0;

    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return fail("wait");
    const int results = ::open(argv[5], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (results < 0) return fail("open the results");
    if (!writeAll(results, "0\t0\tnormal\t0\tNET\t\n") || ::fsync(results) != 0)
        return fail("write the results");
    ::close(results);
    return 0;
}
