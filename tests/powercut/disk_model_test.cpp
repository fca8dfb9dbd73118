// The simulated disk answers the store's calls as Linux does: the same steps on a real
// directory and on the simulated disk give the same results, errors and bytes.
#include "disk_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/settings/test_support.h"

namespace peliron::settings::powercut {
namespace {

// One side of the comparison: the calls, and how a symbolic link is made there.
struct Side {
    // Held by reference, so the file system must outlive the Side.
    FileSystem& fs;
    // ModelFileSystem has no call that makes a symbolic link, so each side brings its own way to
    // make one.
    std::function<void(const std::string& path, const std::string& text)> symlink;
    // Absolute and already canonical, without a trailing slash; the steps cut it off returned
    // paths by its length.
    std::string root;
};

// Reads errno, so it must get the result before another call can change errno. A failed open of a
// missing file becomes "-1 ENOENT", a success the number itself.
std::string outcome(long r) {
    return r < 0 ? std::string("-1 ") + strerrorname_np(errno) : std::to_string(r);
}

// Puts into text only what must agree on both sides. The size and link count of a directory depend
// on the real file system, so the size is left out and the count printed as 0; a link's own mode
// is left out too. The 11 bytes of "hello, disk" at mode 0600 give "file 11 0600 links 1".
std::string statOf(Side& s, const std::string& rel, bool follow) {
    struct stat st {};
    const std::string p = s.root + "/" + rel;
    const int r = follow ? s.fs.stat(p.c_str(), &st) : s.fs.lstat(p.c_str(), &st);
    if (r != 0) return outcome(r);
    const char* kind = S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : "file";
    // Room for the space, four octal digits and the terminating NUL; the mask 07777 keeps the
    // number to four digits.
    char mode[8];
    std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(kind) + (S_ISDIR(st.st_mode) ? "" : " " + std::to_string(st.st_size)) +
           (S_ISLNK(st.st_mode) ? "" : mode) + " links " +
           std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_nlink);
}

std::string readAll(Side& s, const std::string& rel) {
    const int fd = s.fs.open((s.root + "/" + rel).c_str(), O_RDONLY, 0);
    // The error takes the place of the bytes, so a step that reads a missing file compares the
    // error name.
    if (fd < 0) return outcome(fd);
    std::string out;
    char buf[7];  // small: reads go on from where the last one ended
    // An 11-byte file comes as 7 bytes, then 4, then 0, which ends the loop; this makes the offset
    // kept per descriptor matter.
    for (ssize_t n; (n = s.fs.read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    s.fs.close(fd);
    return out;
}

// The caller's flags decide whether an existing name is an error, and the file is created with
// mode 0600. Full success gives "0 0", for the fsync and the close; an open that fails gives its
// error alone.
std::string writeNew(Side& s, const std::string& rel, int flags, const std::string& bytes) {
    const int fd = s.fs.open((s.root + "/" + rel).c_str(), flags, 0600);
    if (fd < 0) return outcome(fd);
    std::string r;
    // A write may take fewer bytes than asked, so each round goes on from what was already taken.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = s.fs.write(fd, bytes.data() + done, bytes.size() - done);
        // Zero ends the loop as well, since a write that takes nothing would repeat forever.
        if (n <= 0) return outcome(n);
        done += static_cast<std::size_t>(n);
    }
    // Kept in a statement of its own so that the close below cannot come before the fsync.
    r = outcome(s.fs.fsync(fd));
    return r + " " + outcome(s.fs.close(fd));
}

std::string listing(Side& s, const std::string& rel) {
    std::vector<std::string> names;
    const int r = s.fs.readDirectory((s.root + "/" + rel).c_str(), names);
    if (r != 0) return outcome(r);
    // Directory order differs between file systems, so only the sorted names can be compared.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += n + " ";
    return out;
}

struct Step {
    const char* what;
    std::function<std::string(Side&)> run;
};

std::string at(Side& s, const std::string& rel) {
    return s.root + "/" + rel;
}

// The steps share one tree and build on each other, so their order matters: "a new file" makes
// a/f, a later rename moves it to a/g, and "unlink" removes it. A step added or moved in between
// changes what the later ones find.
const Step kSteps[] = {
    {"mkdir", [](Side& s) { return outcome(s.fs.mkdir(at(s, "a").c_str(), 0700)); }},
    {"mkdir of an existing one",
     [](Side& s) { return outcome(s.fs.mkdir(at(s, "a").c_str(), 0700)); }},
    {"mkdir in a missing one",
     [](Side& s) { return outcome(s.fs.mkdir(at(s, "x/y").c_str(), 0700)); }},
    {"a new file",
     [](Side& s) { return writeNew(s, "a/f", O_WRONLY | O_CREAT | O_EXCL, "hello, disk"); }},
    {"a new file that exists",
     [](Side& s) { return writeNew(s, "a/f", O_WRONLY | O_CREAT | O_EXCL, "x"); }},
    {"a file taken for a directory",
     [](Side& s) { return writeNew(s, "a/f/g", O_WRONLY | O_CREAT, "x"); }},
    {"read in pieces", [](Side& s) { return readAll(s, "a/f"); }},
    {"open of a missing file", [](Side& s) { return readAll(s, "a/none"); }},
    {"a file opened as a directory",
     [](Side& s) { return outcome(s.fs.open(at(s, "a/f").c_str(), O_RDONLY | O_DIRECTORY, 0)); }},
    {"a directory opened for writing",
     [](Side& s) { return outcome(s.fs.open(at(s, "a").c_str(), O_WRONLY, 0)); }},
    {"fsync of a directory",
     [](Side& s) {
         const int d = s.fs.open(at(s, "a").c_str(), O_RDONLY | O_DIRECTORY, 0);
         return outcome(s.fs.fsync(d)) + " " + outcome(s.fs.close(d));
     }},
    {"close of a closed descriptor", [](Side& s) { return outcome(s.fs.close(12345)); }},
    {"stat", [](Side& s) { return statOf(s, "a/f", true) + ", " + statOf(s, "a", true); }},
    {"rename over another file",
     [](Side& s) {
         // Made first so that the rename has an existing file to replace.
         writeNew(s, "a/g", O_WRONLY | O_CREAT | O_EXCL, "old");
         return outcome(s.fs.rename(at(s, "a/f").c_str(), at(s, "a/g").c_str())) + " " +
                statOf(s, "a/f", true) + " " + readAll(s, "a/g");
     }},
    {"rename of a missing file",
     [](Side& s) { return outcome(s.fs.rename(at(s, "a/f").c_str(), at(s, "a/h").c_str())); }},
    {"rename of a file over a directory",
     [](Side& s) {
         // This directory stays to the end, so later listings of a contain "sub".
         s.fs.mkdir(at(s, "a/sub").c_str(), 0700);
         return outcome(s.fs.rename(at(s, "a/g").c_str(), at(s, "a/sub").c_str()));
     }},
    {"rename of a file onto itself",
     [](Side& s) { return outcome(s.fs.rename(at(s, "a/g").c_str(), at(s, "a/g").c_str())); }},
    {"unlink of a directory", [](Side& s) { return outcome(s.fs.unlink(at(s, "a").c_str())); }},
    {"unlink",
     [](Side& s) { return outcome(s.fs.unlink(at(s, "a/g").c_str())) + " " + listing(s, "a"); }},
    {"a relative link through ..",
     [](Side& s) {
         // a/t stays for the later steps on links, hard links and chmod.
         writeNew(s, "a/t", O_WRONLY | O_CREAT | O_EXCL, "target");
         s.fs.mkdir(at(s, "b").c_str(), 0700);
         // The text is resolved from b, the directory that holds the link, and so leads to a/t.
         s.symlink(at(s, "b/l"), "../a/t");
         return statOf(s, "b/l", true) + ", " + statOf(s, "b/l", false) + ", " + readAll(s, "b/l");
     }},
    {"readlink",
     [](Side& s) {
         char buf[64];
         const ssize_t n = s.fs.readlink(at(s, "b/l").c_str(), buf, sizeof buf);
         // readlink writes no terminating NUL, so the length comes from its result; a failure
         // gives an empty string.
         return outcome(n) + " " + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
     }},
    {"readlink of a file",
     [](Side& s) {
         char buf[64];
         return outcome(s.fs.readlink(at(s, "a/t").c_str(), buf, sizeof buf));
     }},
    {"a link to a directory on the way",
     [](Side& s) {
         s.symlink(at(s, "c"), "a");
         return readAll(s, "c/t") + " " + listing(s, "c");
     }},
    {"an exclusive create on a dangling link",
     [](Side& s) {
         // Nothing exists at a/new, yet O_CREAT with O_EXCL does not follow a link in the last
         // name: the open fails with EEXIST, and the listing would show a file made by mistake.
         s.symlink(at(s, "d"), "a/new");
         return writeNew(s, "d", O_WRONLY | O_CREAT | O_EXCL, "x") + " " + listing(s, "a");
     }},
    {"a create through a dangling link",
     [](Side& s) {
         // Uses the link d from the step before. Without O_EXCL the open follows it and creates
         // a/new.
         return writeNew(s, "d", O_WRONLY | O_CREAT, "made") + " " + readAll(s, "a/new");
     }},
    {"a loop of links",
     [](Side& s) {
         // The link names itself, so it is tried both as the last name and, in e/x, as a directory
         // on the way.
         s.symlink(at(s, "e"), "e");
         return readAll(s, "e") + " " + statOf(s, "e/x", true);
     }},
    {"rename of a link moves the link",
     [](Side& s) {
         return outcome(s.fs.rename(at(s, "b/l").c_str(), at(s, "b/m").c_str())) + " " +
                statOf(s, "b/m", false) + " " + readAll(s, "b/m");
     }},
    {"listing of a file", [](Side& s) { return listing(s, "a/t"); }},
    {"a temporary file from a template",
     [](Side& s) {
         std::string name = at(s, "a/.tXXXXXX.tmp");
         // The 4 is the length of ".tmp", which stays as it is; the six X before it are
         // overwritten in name itself.
         const int fd = s.fs.createTemporary(name.data(), 4, O_CLOEXEC);
         if (fd < 0) return outcome(fd);
         const std::string written = std::to_string(s.fs.write(fd, "x", 1));
         s.fs.close(fd);
         const std::string rel = name.substr(s.root.size() + 1);
         // The two sides draw different names, so only whether one was drawn goes into the result.
         // The length must still be 14: 4 for "a/.t", 6 drawn and 4 for ".tmp".
         const bool drawn = rel.size() == 14 && rel != "a/.tXXXXXX.tmp";
         const std::string facts = statOf(s, rel, false);
         s.fs.unlink(name.c_str());
         return written + (drawn ? " drawn " : " not drawn ") + facts;
     }},
    {"a temporary file from a template without XXXXXX",
     [](Side& s) {
         // Only five X: the six characters before the suffix are "tXXXXX", a template that
         // mkostemps refuses with EINVAL.
         std::string name = at(s, "a/.tXXXXX.tmp");
         return outcome(s.fs.createTemporary(name.data(), 4, O_CLOEXEC));
     }},
    {"a hard link",
     [](Side& s) {
         return outcome(s.fs.link(at(s, "a/t").c_str(), at(s, "a/u").c_str())) + " " +
                statOf(s, "a/t", true) + " " + readAll(s, "a/u");
     }},
    {"a hard link over a name",
     [](Side& s) { return outcome(s.fs.link(at(s, "a/t").c_str(), at(s, "a/u").c_str())); }},
    {"a hard link of a directory",
     [](Side& s) { return outcome(s.fs.link(at(s, "a").c_str(), at(s, "z").c_str())); }},
    {"a hard link of a missing file",
     [](Side& s) { return outcome(s.fs.link(at(s, "a/none").c_str(), at(s, "z").c_str())); }},
    {"an unlink leaves the other name",
     [](Side& s) {
         return outcome(s.fs.unlink(at(s, "a/u").c_str())) + " " + statOf(s, "a/t", true);
     }},
    {"chmod through a link",
     [](Side& s) {
         // chmod follows the link b/m, so the new mode lands on a/t.
         return outcome(s.fs.chmod(at(s, "b/m").c_str(), 0640)) + " " + statOf(s, "a/t", true) +
                " " + statOf(s, "b/m", false);
     }},
    {"the canonical path through links and ..",
     [](Side& s) {
         std::string out;
         // c leads to a, so the ".." after it is the parent of a, which is the root; b/m then
         // leads to a/t, and the result is "0 /a/t".
         const int r = s.fs.realPath(at(s, "c/../b/./m").c_str(), out);
         // substr throws when its start lies past the end, so min covers an out left empty or
         // shorter than the root.
         return outcome(r) + " " + out.substr(std::min(out.size(), s.root.size()));
     }},
    {"the canonical path of a directory through a link",
     [](Side& s) {
         std::string out;
         const int r = s.fs.realPath(at(s, "c").c_str(), out);
         return outcome(r) + " " + out.substr(std::min(out.size(), s.root.size()));
     }},
    {"the canonical path of a missing file",
     [](Side& s) {
         std::string out;
         return outcome(s.fs.realPath(at(s, "a/none").c_str(), out));
     }},
};

TEST(PowerCutDisk, AnswersTheStoresCallsAsLinuxDoes) {
    settings::testing::TempDir dir;
    // The temporary directory may itself be reached through links. The model builds this path from
    // plain directories, and the realPath steps cut the root off by length, so it has to be
    // canonical.
    const std::string root = std::filesystem::canonical(dir.path());
    Side real{FileSystem::real(),
              [](const std::string& p, const std::string& text) {
                  // A failed ASSERT leaves only this lambda, which has to return void for it; the
                  // step itself goes on.
                  ASSERT_EQ(::symlink(text.c_str(), p.c_str()), 0) << p;
              },
              root};
    ModelFileSystem model;
    // The same absolute path is built in memory, so both sides run with identical path strings.
    model.disk().makeDirectories(root);
    Side simulated{
        model,
        [&](const std::string& p, const std::string& text) { model.disk().putSymlink(p, text); },
        root};
    // The umask belongs to the whole process, so the old value is kept and put back after the
    // steps.
    const mode_t umask = ::umask(022);  // the simulated disk's
    for (const Step& step : kSteps) {
        // The real answer is the expected value; no step states its own. Each step runs once on
        // each side, which keeps the two trees alike, and a mismatch does not stop the steps after
        // it.
        const std::string want = step.run(real);
        EXPECT_EQ(step.run(simulated), want) << step.what;
    }
    ::umask(umask);
}

}  // namespace
}  // namespace peliron::settings::powercut
