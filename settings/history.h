// The history of the settings file: every commit that replaces the file keeps the replaced
// version, so that a slip (a net deleted, a dialog's OK over typed data) can be undone.
//
// Layout: ROOT/NAME-HASH/ holds the versions of one settings file, NAME its file name and HASH
// a digest of its canonical path (links and "." and ".." resolved); ROOT/NAME-HASH/path holds
// that path. A version is named NNNNNN-SSSS.ini: NNNNNN its number, counted up, SSSS in hex the
// inode of the file that replaced it; its modification time is when its content was saved.
// When the file being kept is not that inode, the file was replaced once without a version (the
// history could not be written, or another program replaced it), and the number skips one: the
// gap shows in the listing. Folders are 0700, versions 0600. Which versions stay is the rule of
// Keeping below, by age as backup tools thin theirs, so that a slip stays recoverable for months
// whatever the routine saves in between.
//
// The store's commit holds its lock (paths.h) across both steps, so that no two commits of one
// file prune or copy in one folder at once. The steps, all through the store's FileSystem, none
// of which fails the commit:
//   before the rename (keep):
//     realPath(directory of the file)
//     readDirectory(folder), unless this History's last commit left it and the file as they
//       are (stat(folder)); without the path record in it: stat and mkdir(0700) up from
//       ROOT, then the record: open(.path.tmp, O_CREAT|O_EXCL) write fsync close
//       rename(-> path)
//     [the file has other links: lstat(newest version); the same inode is a version left by a
//       killed commit: unlink it]
//     [as many versions as the newest kept or more: lstat of each for its time and size; the
//       versions the rule drops already (time passed, or commits were killed before their
//       pruning) are unlinked]
//     stat(the new file) for its inode
//     link(file -> version) [EEXIST: the next number, up to 8 tries]
//       or, when the file has other links or link fails otherwise, a copy:
//       open(file) open(.version.tmp, O_CREAT|O_EXCL, 0600) read/write... close(file)
//       fsync rename(-> version) futimens(mtime of the file) close; the time is set once the
//       copy is in place, so that a copy being written is always young for a clean-up
//   after the commit's directory flush (settle): chmod(version, 0600) for a link, only once
//     the rename is durable (before, a power cut could leave the old file live with that
//     mode); unlink of the versions that the new one makes the rule drop, then of the
//     temporary files seen in the folder that are stale (tempfile.h; lstat first), at once
//     or left to tidy() (under the commit lock, once nothing waits for the commit, or first
//     in the next keep);
//   after a failed rename (settle): unlink(version);
//   then stat(folder), for the next commit's look at it.
// A kill between keep and rename leaves a version that is the live file itself; the next keep
// finds and removes it (the [ ] step above).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesystem.h"
#include "status.h"

namespace peliron::settings {

// Which versions of a settings file stay: every version of the last `allDays` days, the last
// of each day for `dailyDays` days and the last of each week (Monday to Sunday) for `weeklyDays`
// days, days and weeks of the local calendar; never fewer than the newest `newest`. Past
// `maxBytes` of versions in all, the oldest of those go until the rest fit, the newest `newest`
// always staying.
struct Keeping {
    std::size_t newest = 100;
    int allDays = 7;
    int dailyDays = 90;
    int weeklyDays = 2 * 365;
    std::uint64_t maxBytes = std::uint64_t{64} << 20;
};

class History {
  public:
    // The newest versions that stay whatever their age and size.
    static constexpr std::size_t kKept = Keeping{}.newest;

    // "history" in the state directory (place.h): $XDG_STATE_HOME/peliron/history, or
    // ~/.local/state/peliron/history.
    static std::string defaultRoot();

    History(std::string root, FileSystem& fs, Keeping keeping = {});
    const std::string& root() const { return root_; }
    FileSystem& fileSystem() const { return *fs_; }
    const Keeping& keeping() const { return keeping_; }

    // What the rule looks at of one version.
    struct Facts {
        unsigned long number = 0;  // the order of the versions: the newest has the highest
        time_t saved = 0;
        std::uint64_t size = 0;
    };
    // The numbers of the versions that the rule drops at `now`, oldest first.
    static std::vector<unsigned long> toDrop(std::span<const Facts> versions, time_t now,
                                             const Keeping& keeping);

    // The folder of the versions of the file (whose links the caller has followed).
    Status folderOf(const std::string& file, std::string& folder) const;

    // For the store's commit. keep() runs before the rename that replaces `file` (described
    // by st) with the file of inode `replacement`; settle() at the end, told how far the commit
    // got. A failure is reported on stderr, once for this History, and the commit goes on.
    struct Kept {
        std::string folder, version;
        bool linked = false;
        bool ownerOnly = false;               // the replaced file's mode is 0600 already
        std::vector<std::string> surplus;     // versions to remove once the file is replaced
        std::vector<std::string> leftovers;   // temporary files seen, to remove once stale
        std::vector<std::string> names;       // the folder's names as keep left it
        ino_t replaced = 0, replacement = 0;  // the file's inode before the commit and after
    };
    std::optional<Kept> keep(const std::string& file, const struct stat& st, ino_t replacement);
    enum class Outcome {
        NotReplaced,  // the rename failed: the version goes again
        Replaced,     // renamed, but the directory was not flushed: a power cut may undo it
        Durable,      // renamed and flushed
    };
    // Whether settle() removes the versions that the rule drops now and the stale temporary
    // files it saw, or leaves them to tidy(), which the caller runs under the commit lock once
    // nothing waits for the commit (the next keep() runs it first in any case).
    enum class Tidy { Now, Later };
    void settle(std::optional<Kept>& kept, Outcome outcome, Tidy when = Tidy::Now);
    bool untidy() const { return !due_.empty(); }
    void tidy();

    struct Version {
        unsigned long number = 0;
        std::string path;
        timespec saved{};  // when this content was written
        off_t size = 0;
        ino_t replacedBy = 0;  // the inode of the file that replaced it
    };
    // The versions of the file, newest first; an empty list when none was kept.
    Status versions(const std::string& file, std::vector<Version>& out) const;
    // The whole version (or any file), through the file system, at most the store's limit. A
    // FIFO or any other file that is not a regular one is refused, never waited on.
    Status read(const std::string& path, std::string& bytes) const;

  private:
    struct Listing;
    // Whether the folder is as the listing found it.
    bool folderAsListed(const Listing& listed) const;
    // The folder's names as the last settle left them, if the folder is as it was then.
    bool listedAgain(const std::string& folder, const struct stat& file,
                     std::vector<std::string>& names);
    Status canonical(const std::string& file, std::string& path) const;
    void report(const Status& s);
    Status makeFolder(const std::string& folder, const std::string& canonical) const;
    Status copy(const std::string& file, const struct stat& st, const std::string& version) const;

    std::string root_;
    FileSystem* fs_;
    Keeping keeping_;
    bool reported_ = false;
    // What the look at each version found, by its name, from the last pruning: a version's
    // time and size stay as they were once it is in place (a copy is dated before its commit
    // ends), so that a process that commits again and again (the window, a patrol) looks at
    // each version once rather than at every commit.
    std::unordered_map<std::string, Facts> looked_;
    // The folder's names as this History's last commit left them, and the folder then. Only
    // commits, each under the commit lock, change a folder: one that finds it as it was, and
    // the file as that commit left it, need not list it again.
    struct Listing {
        std::string folder;
        FileIdentity identity;  // the folder's
        ino_t file = 0;         // the file that the newest version's commit put in place
        std::vector<std::string> names;
    };
    std::optional<Listing> listed_;
    // What the last settle left to tidy(): versions the rule drops, and temporary files seen.
    struct Due {
        std::string path;
        bool leftover = false;
    };
    std::vector<Due> due_;
};

}  // namespace peliron::settings
