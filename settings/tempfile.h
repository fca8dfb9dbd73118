// Files written aside and renamed over the file they replace once whole, so that a reader sees
// the old file or the whole new one; and the leftovers of writers killed before their rename.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "status.h"

namespace peliron::settings {

class FileSystem;

// The end of the name of every file written aside; a file so named that is left behind is a
// write that did not finish.
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// A write aside takes milliseconds: a temporary file older than this belongs to a writer that
// was killed.
inline constexpr int kStaleTemporarySeconds = 60;

// The names of the temporary files of a file T, made in T's directory.
enum class Naming {
    // ".T.xxxxxx.tmp", six letters or digits drawn as it is made (mkostemps): for a file that
    // many writers may replace at once, the settings file.
    Unique,
    // ".T.tmp", made with O_EXCL, so that a second writer finds it taken: the history's files.
    Exclusive,
};

// The name of the file that the temporary file `name` replaces, or nullopt when `name` is no
// temporary file's under that naming.
std::optional<std::string_view> targetOfTemporary(std::string_view name, Naming naming);

enum class Leftover {
    Gone,        // removed, or nothing a writer left (no file, or no regular file)
    Kept,        // young, so a writer may still be at it; or it could not be examined
    NotRemoved,  // stale, but unlink failed (errno tells why)
};
// Removes the temporary file at `path` if it is a regular file not modified for more than
// kStaleTemporarySeconds before `now`.
Leftover removeLeftover(FileSystem& fs, const std::string& path, time_t now);

// fsync of the directory, so that what was renamed in it outlasts a power cut. A failure names
// `target`, `done` going before its reason.
[[nodiscard]] Status syncDirectory(FileSystem& fs, const std::string& dir,
                                   const std::string& target, const std::string& done);

// One file written aside for `target`. Every step that fails removes the file; the errors
// name the target.
class TemporaryFile {
  public:
    TemporaryFile(FileSystem& fs, std::string target);
    ~TemporaryFile() { abandon(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes the file, mode 0600. `taken`, when given, tells that an exclusive name was in use:
    // another writer is at it.
    [[nodiscard]] Status create(Naming naming, bool* taken = nullptr);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    [[nodiscard]] Status write(std::string_view bytes);
    // fsync: the bytes are on the disk before a rename can show them.
    [[nodiscard]] Status flush();
    // flush and close.
    [[nodiscard]] Status finish();
    // The rename over the target; the file may still be open, and stays so.
    [[nodiscard]] Status putInPlace();
    // Closes the file once it is in place; a failure names the target.
    [[nodiscard]] Status close();
    // A step of the caller's failed: the file goes, and the failure names the target.
    [[nodiscard]] Status fail(const std::string& what, int err);
    // Closes and removes a file not put in place.
    void abandon();

  private:
    FileSystem* fs_;
    std::string target_, path_;
    int fd_ = -1;
    bool made_ = false;  // made and not yet renamed
};

}  // namespace peliron::settings
