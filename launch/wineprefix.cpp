#include "launch/wineprefix.h"

#include <dirent.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cwctype>
#include <memory>

namespace peliron::launch {

namespace {

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::optional<std::string> canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// dir itself or a path below it, both canonical; the rest after dir, without its '/'.
std::optional<std::string_view> below(std::string_view path, std::string_view dir) {
    if (dir == "/") return path.substr(1);
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return std::nullopt;
    if (path.size() == dir.size()) return std::string_view();
    if (path[dir.size()] != '/') return std::nullopt;
    return path.substr(dir.size() + 1);
}

// Upper-casing as Wine does it for file names: by character, over all of Unicode. The C.UTF-8
// locale has the case table without depending on the user's locale.
locale_t caseLocale() {
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

// The next character of UTF-8 text, or the byte itself (as a value past Unicode) when the
// text is no UTF-8 there, so that such names still compare byte for byte.
char32_t nextChar(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t extra = b < 0x80             ? 0
                              : (b & 0xE0) == 0xC0 ? 1
                              : (b & 0xF0) == 0xE0 ? 2
                              : (b & 0xF8) == 0xF0 ? 3
                                                   : 4;
    const auto raw = [&] {
        ++i;
        return static_cast<char32_t>(0x110000 + b);
    };
    if (extra == 4 || (extra > 0 && i + extra >= s.size())) return raw();
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return raw();
        c = (c << 6) | (t & 0x3F);
    }
    i += extra + 1;
    return c;
}

char32_t upper(char32_t c) {
    if (c >= 0x110000) return c;
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    const locale_t loc = caseLocale();
    if (loc == static_cast<locale_t>(0)) return c;
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), loc));
}

// The entry of dir whose name is the same as name for Wine: the exact one first.
std::optional<std::string> findEntry(const std::string& dir, std::string_view name) {
    const std::string exact = join(dir, name);
    if (exists(exact)) return exact;
    for (const std::string& entry : directoryEntries(dir))
        if (sameNameIgnoringCase(entry, name)) return join(dir, entry);
    return std::nullopt;
}

}  // namespace

std::vector<std::string> directoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (upper(nextChar(a, i)) != upper(nextChar(b, j))) return false;
    }
    return i == a.size() && j == b.size();
}

std::optional<std::string> findIgnoringCase(const std::string& base, std::string_view relative) {
    // Names already found, so that ".." goes back one of them but never above base.
    std::vector<std::string> found{base};
    std::size_t i = 0;
    while (i < relative.size()) {
        std::size_t end = i;
        while (end < relative.size() && !isSeparator(relative[end])) ++end;
        const std::string_view name = relative.substr(i, end - i);
        i = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (found.size() > 1) found.pop_back();
            continue;
        }
        std::optional<std::string> next = findEntry(found.back(), name);
        if (!next) return std::nullopt;
        found.push_back(std::move(*next));
    }
    if (!exists(found.back())) return std::nullopt;
    return found.back();
}

WinePrefix::WinePrefix(std::string dir) : dir_(std::move(dir)) {
    const std::string devices = join(dir_, "dosdevices");
    struct stat st;
    made_ = ::stat(devices.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!made_) {
        // What Wine sets up in a new prefix.
        drives_ = {{'c', join(dir_, "drive_c")}, {'z', "/"}};
        return;
    }
    for (const std::string& name : directoryEntries(devices)) {
        // "c:" is the drive's directory; "c::" would be its raw device.
        if (name.size() != 2 || name[1] != ':' || !isDriveLetter(name[0])) continue;
        const std::string link = join(devices, name);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<std::size_t>(n));
        drives_.push_back({lower(name[0]), t.front() == '/' ? t : join(devices, t)});
    }
}

std::optional<std::string> WinePrefix::driveDirectory(char letter) const {
    for (const Drive& d : drives_)
        if (d.letter == lower(letter)) return d.directory;
    return std::nullopt;
}

std::optional<std::string> WinePrefix::findWindowsPath(std::string_view path,
                                                       const std::string& currentDirectory) const {
    if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0])) {
        const std::optional<std::string> root = driveDirectory(path[0]);
        if (!root) return std::nullopt;
        return findIgnoringCase(*root, path.substr(2));
    }
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]))
        return std::nullopt;  // a network name (\\server\share) or a device: no file here
    if (!path.empty() && isSeparator(path[0])) {
        // Rooted: on the drive that holds the current directory.
        const std::optional<std::string> cwd = canonical(currentDirectory);
        if (!cwd) return std::nullopt;
        std::optional<std::string> root;
        std::size_t best = 0;
        for (const Drive& d : drives_) {
            const std::optional<std::string> dir = canonical(d.directory);
            if (dir && below(*cwd, *dir) && (!root || dir->size() > best)) {
                root = dir;
                best = dir->size();
            }
        }
        if (!root) return std::nullopt;
        return findIgnoringCase(*root, path);
    }
    return findIgnoringCase(currentDirectory, path);
}

std::optional<std::string> WinePrefix::windowsPathOf(const std::string& unixPath) const {
    const std::optional<std::string> file = canonical(unixPath);
    const std::optional<std::string> prefix = canonical(dir_);
    if (!file || !prefix) return std::nullopt;
    std::optional<std::string> out;
    std::size_t best = 0;
    for (const Drive& d : drives_) {
        const std::optional<std::string> dir = canonical(d.directory);
        // Only drives inside the prefix: a path elsewhere stays a Unix path.
        if (!dir || !below(*dir, *prefix)) continue;
        const std::optional<std::string_view> rest = below(*file, *dir);
        if (!rest || (out && dir->size() <= best)) continue;
        std::string windows{static_cast<char>(d.letter - 'a' + 'A'), ':', '\\'};
        for (char c : *rest) windows += c == '/' ? '\\' : c;
        out = std::move(windows);
        best = dir->size();
    }
    return out;
}

const std::vector<std::string_view>& WinePrefix::searchDirectories() {
    // A 32-bit program sees syswow64 as its system32 in a 64-bit prefix, so both are
    // searched; the rest is the PATH that Wine gives a new prefix.
    static const std::vector<std::string_view> dirs{
        "C:\\windows\\system32",
        "C:\\windows\\syswow64",
        "C:\\windows\\system",
        "C:\\windows",
        "C:\\windows\\system32\\wbem",
        "C:\\windows\\syswow64\\wbem",
        "C:\\windows\\system32\\WindowsPowershell\\v1.0",
    };
    return dirs;
}

}  // namespace peliron::launch
