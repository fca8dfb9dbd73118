// Path and directory steps shared by the store's commit, the history and the patrol results.
#pragma once

#include <string>
#include <vector>

#include "status.h"

namespace peliron::settings {

class FileSystem;

// The directory part of a path ("." without a slash, "/" for the root) and the last part.
std::string dirName(const std::string& path);
std::string baseName(const std::string& path);

// The file whose flock serializes the commits of PELIRON's processes to `file`:
// ".NAME.commit.lock" beside it. Made once and never removed, so that every commit locks the
// same file; the system drops a killed holder's lock.
std::string commitLockPath(const std::string& file);

// The file's path with the links, "." and ".." of its directory resolved (its own last part
// as it is); a failure's errno stays set, so that a caller tells a missing directory apart.
Status canonicalPath(FileSystem& fs, const std::string& file, std::string& path);

// The name of what is kept about the file at a canonical path (its history's folder, its
// patrol results): the file's own name, with every byte but letters, digits and ".-_" as "_",
// and a digest of the path that stays the same across builds, so that a name once made is
// found again.
std::string keyedName(const std::string& canonical);

// A failed system call: "PATH: WHAT: strerror(err)", with err kept for the front ends.
Status ioError(const std::string& path, const std::string& what, int err,
               Code code = Code::WriteFailed);

// Creates the directory and its missing parents, 0700, reporting failures against `forFile`;
// `made` receives the directories created, outermost first.
Status makeDirectories(FileSystem& fs, const std::string& dir, const std::string& forFile,
                       std::vector<std::string>* made = nullptr);

}  // namespace peliron::settings
