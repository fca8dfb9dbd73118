// The history of the settings file: every commit that replaces the file keeps the replaced
// version, so that a slip (a net deleted, a dialog's OK over typed data) can be undone.
//
// Layout: ROOT/NAME-HASH/ holds the versions of one settings file, NAME its file name and HASH
// a digest of its canonical path (links and "." and ".." resolved); ROOT/NAME-HASH/path holds
// that path. A version is named NNNNNN-SSSS.ini: NNNNNN its number, counted up, SSSS in hex the
// inode of the file that replaced it. When the file being kept is not that inode, the file was
// replaced once without a version (the history could not be written, or another program
// replaced it), and the number skips one: the gap shows in the listing. Folders are 0700,
// versions 0600; the newest kKept stay.
//
// The store's commit holds its lock (paths.h) across both steps, so that no two commits of one
// file prune or copy in one folder at once. The steps, all through the store's FileSystem, none
// of which fails the commit:
//   before the rename (keep):
//     realPath(directory of the file)
//     readDirectory(folder); without the path record in it: stat and mkdir(0700) up from
//       ROOT, then the record: open(.path.tmp, O_CREAT|O_EXCL) write fsync close
//       rename(-> path)
//     [the file has other links: lstat(newest version); the same inode is a version left by a
//       killed commit: unlink it]
//     [more than kKept versions, left by commits killed after their rename: unlink of the
//       oldest down to kKept]
//     stat(the new file) for its inode
//     link(file -> version) [EEXIST: the next number, up to 8 tries]
//       or, when the file has other links or link fails otherwise, a copy:
//       open(file) open(.version.tmp, O_CREAT|O_EXCL, 0600) read/write... close(file)
//       fsync rename(-> version) futimens(mtime of the file) close; the time is set once the
//       copy is in place, so that a copy being written is always young for a clean-up
//   after the commit's directory flush (settle): chmod(version, 0600) for a link, only once
//     the rename is durable (before, a power cut could leave the old file live with that
//     mode); unlink of the oldest versions past kKept, then of the temporary files seen in
//     the folder that are stale (tempfile.h; lstat first);
//   after a failed rename (settle): unlink(version).
// A kill between keep and rename leaves a version that is the live file itself; the next keep
// finds and removes it (the [ ] step above).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "status.h"

namespace peliron::settings {

class FileSystem;

class History {
  public:
    static constexpr std::size_t kKept = 100;

    // "history" in the state directory (place.h): $XDG_STATE_HOME/peliron/history, or
    // ~/.local/state/peliron/history.
    static std::string defaultRoot();

    History(std::string root, FileSystem& fs);
    const std::string& root() const { return root_; }
    FileSystem& fileSystem() const { return *fs_; }

    // The folder of the versions of the file (whose links the caller has followed).
    Status folderOf(const std::string& file, std::string& folder) const;

    // For the store's commit. keep() runs before the rename that replaces `file` (described
    // by st) with `replacement`; settle() at the end, told how far the commit got. A failure
    // is reported on stderr, once for this History, and the commit goes on.
    struct Kept {
        std::string folder, version;
        bool linked = false;
        std::vector<std::string> surplus;    // versions to remove once the file is replaced
        std::vector<std::string> leftovers;  // temporary files seen, to remove once stale
    };
    std::optional<Kept> keep(const std::string& file, const struct stat& st,
                             const std::string& replacement);
    enum class Outcome {
        NotReplaced,  // the rename failed: the version goes again
        Replaced,     // renamed, but the directory was not flushed: a power cut may undo it
        Durable,      // renamed and flushed
    };
    void settle(const std::optional<Kept>& kept, Outcome outcome);

    struct Version {
        unsigned long number = 0;
        std::string path;
        timespec saved{};  // when this content was written
        off_t size = 0;
        ino_t replacedBy = 0;  // the inode of the file that replaced it
    };
    // The versions of the file, newest first; an empty list when none was kept.
    Status versions(const std::string& file, std::vector<Version>& out) const;
    // The whole version (or any file), through the file system, at most the store's limit.
    Status read(const std::string& path, std::string& bytes) const;

  private:
    Status canonical(const std::string& file, std::string& path) const;
    void report(const Status& s);
    Status makeFolder(const std::string& folder, const std::string& canonical) const;
    Status copy(const std::string& file, const struct stat& st, const std::string& version) const;

    std::string root_;
    FileSystem* fs_;
    bool reported_ = false;
};

}  // namespace peliron::settings
