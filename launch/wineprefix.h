// The Wine prefix as Wine sees it: its drive letters and the way Wine finds a file by a
// Windows name, with names matched without regard to case. Every text is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peliron::launch {

class WinePrefix {
  public:
    // The prefix directory, as settings::winePrefix() names it.
    explicit WinePrefix(std::string dir);

    const std::string& dir() const { return dir_; }
    // Whether Wine has set the prefix up (its drive mapping exists). Until then Wine would
    // make it on the first start, with C: on drive_c and Z: on the root.
    bool made() const { return made_; }

    // The Unix directory that a drive letter stands for, or nullopt for an unmapped drive.
    std::optional<std::string> driveDirectory(char letter) const;

    // The existing file or directory that Wine would open for this Windows path (a drive
    // letter path, or one rooted at the drive of the current directory, or one relative to
    // it), each name matched without regard to case; nullopt when there is none.
    std::optional<std::string> findWindowsPath(std::string_view path,
                                               const std::string& currentDirectory) const;

    // The Windows form of a Unix path inside the prefix ("C:\HIDETERM\HIDETERM.EXE"), through
    // the drive whose directory holds it; nullopt for a path outside the prefix.
    std::optional<std::string> windowsPathOf(const std::string& unixPath) const;

    // The Windows directories that a bare program name is searched in, after the current
    // directory: the system directories, the Windows directory and the PATH of a new prefix.
    static const std::vector<std::string_view>& searchDirectories();

  private:
    struct Drive {
        char letter;
        std::string directory;
    };
    std::string dir_;
    bool made_ = false;
    std::vector<Drive> drives_;
};

// The existing entry under base for this relative path ('/' or '\' between names), each name
// matched first exactly and then without regard to case, "." and ".." taken as Wine does;
// nullopt when some name is missing.
std::optional<std::string> findIgnoringCase(const std::string& base, std::string_view relative);

// The names in a directory, without "." and ".."; none when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& dir);

// Whether two file names are the same for Wine: equal after upper-casing every character.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace peliron::launch
