// Path and directory steps shared by the store's commit and the history.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace peliron::settings {

class FileSystem;

// The end of the name of every file written aside before it is renamed into place; a file so
// named that is left behind is a write that did not finish.
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// The directory part of a path ("." without a slash, "/" for the root) and the last part.
std::string dirName(const std::string& path);
std::string baseName(const std::string& path);

// A WriteFailed status: "PATH: WHAT: strerror(err)".
Status ioError(const std::string& path, const std::string& what, int err);

// Writes all of `data` to fd, again after EINTR; 0, or the errno of the failure (EIO for a
// write that wrote nothing).
int writeAll(FileSystem& fs, int fd, std::string_view data);

// Creates the directory and its missing parents, 0700, reporting failures against `forFile`;
// `made` receives the directories created, outermost first.
Status makeDirectories(FileSystem& fs, const std::string& dir, const std::string& forFile,
                       std::vector<std::string>* made = nullptr);

}  // namespace peliron::settings
