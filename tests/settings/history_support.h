// Helpers of the history tests: the versions kept for a settings file, read whole.
#pragma once

#include <string>
#include <vector>

#include "settings/history.h"
#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings::testing {

struct KeptVersion {
    unsigned long number;
    std::string path;
    std::string bytes;
};

// Newest first, as the history lists them, in the given history root.
inline std::vector<KeptVersion> keptVersions(const std::string& root, const std::string& file) {
    History h(root, FileSystem::real());
    std::vector<History::Version> vs;
    std::vector<KeptVersion> out;
    if (!h.versions(file, vs)) return out;
    for (const auto& v : vs) out.push_back({v.number, v.path, readFile(v.path).value_or("<none>")});
    return out;
}

inline std::vector<unsigned long> numbersOf(const std::vector<KeptVersion>& vs) {
    std::vector<unsigned long> out;
    for (const auto& v : vs) out.push_back(v.number);
    return out;
}

inline std::string folderOf(const std::string& root, const std::string& file) {
    std::string folder;
    History(root, FileSystem::real()).folderOf(file, folder);
    return folder;
}

}  // namespace peliron::settings::testing
