/*
 * Checks what a start through Wine depends on by looking at files, environment variables and
 * installed locales; Wine itself is not run here. findWindowsProgram resolves a name through the
 * prefix and asks needsWine32 about a candidate in system32, because the image's bitness decides
 * whether that copy counts. The helpers for Wine's own library directories come into play only
 * when the prefix is not made yet. The functions keep no state between calls and can be called in
 * any order.
 */
#include "launch/winecheck.h"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace peliron::launch {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Empty pieces are dropped, so "a::b:" gives "a" and "b". The pieces are views into s and must not
// outlive its text.
std::vector<std::string_view> splitOn(std::string_view s, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(separator, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Where Wine keeps its own programs (notepad.exe, start.exe ...): a "*-windows" folder of its
// library directory, or that directory itself in older versions, as NAME or NAME.so.
std::vector<std::string> wineLibraryDirectories() {
    std::vector<std::string> roots;
    if (const char* dllPath = std::getenv("WINEDLLPATH"))
        for (std::string_view d : splitOn(dllPath, ':')) roots.emplace_back(d);
    for (const char* d :
         {"/usr/lib/wine", "/usr/lib64/wine", "/usr/lib32/wine", "/usr/lib/x86_64-linux-gnu/wine",
          "/usr/lib/i386-linux-gnu/wine", "/usr/lib/aarch64-linux-gnu/wine", "/usr/local/lib/wine",
          "/usr/local/lib64/wine", "/opt/wine-stable/lib/wine", "/opt/wine-stable/lib64/wine"})
        roots.emplace_back(d);
    std::vector<std::string> out;
    for (const std::string& root : roots) {
        if (!isDirectory(root)) continue;
        out.push_back(root);
        for (const std::string& name : directoryEntries(root)) {
            constexpr std::string_view kSuffix = "-windows";
            // The strict comparison leaves out an entry named just "-windows". Entries are not
            // checked to be directories: a lookup below a plain file simply finds nothing.
            if (name.size() > kSuffix.size() &&
                name.substr(name.size() - kSuffix.size()) == kSuffix)
                out.push_back(root + "/" + name);
        }
    }
    return out;
}

// The second character alone marks a drive, so "C:tool.exe" counts as having a path although it
// holds no separator.
bool hasPath(std::string_view program) {
    return program.find_first_of("/\\") != std::string_view::npos ||
           (program.size() >= 2 && program[1] == ':');
}

// Goes from the last byte down, as the lowest byte comes first in the file: 64 86 gives 0x86, then
// 0x8664. At most 4 bytes fit the result.
std::uint32_t little(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool isJapaneseUtf8(std::string_view locale) {
    if (locale.substr(0, 6) != "ja_JP.") return false;
    std::string charset;
    // Both "UTF-8" and "utf8" come out as "utf8", and a modifier from '@' on is ignored. A bare
    // "ja_JP" has already failed above, since it names no charset.
    for (char c : locale.substr(6)) {
        if (c == '@') break;
        if (c != '-') charset += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return charset == "utf8";
}

}  // namespace

ProgramLookup findWindowsProgram(std::string_view program, const WinePrefix& prefix,
                                 const std::string& currentDirectory, std::string_view winePath) {
    const auto found = [](std::optional<std::string> file) {
        return file ? ProgramLookup{true, std::move(*file)} : ProgramLookup{};
    };
    if (program.empty()) return {};
    if (program.front() == '/') return found(findIgnoringCase("/", program));
    // A name with a path is final: when it is missing, the search directories below are not tried.
    if (hasPath(program)) return found(prefix.findWindowsPath(program, currentDirectory));

    if (auto here = findIgnoringCase(currentDirectory, program)) return found(std::move(here));
    std::vector<std::string> dirs(WinePrefix::searchDirectories().begin(),
                                  WinePrefix::searchDirectories().end());
    // WINEPATH comes after the standard directories, so a program present in both is taken from
    // the standard one.
    for (std::string_view d : splitOn(winePath, ';')) dirs.emplace_back(d);
    // In a 64-bit prefix a 32-bit program's system32 is syswow64: a 32-bit image in the
    // 64-bit system32 is out of its sight.
    const std::optional<std::string> system32 =
        prefix.findWindowsPath("C:\\windows\\system32", currentDirectory);
    const bool wow64 =
        prefix.findWindowsPath("C:\\windows\\syswow64", currentDirectory).has_value();
    for (const std::string& dir : dirs) {
        const std::optional<std::string> unixDir = prefix.findWindowsPath(dir, currentDirectory);
        if (!unixDir) continue;
        std::optional<std::string> file = findIgnoringCase(*unixDir, program);
        // Skipping instead of giving up lets the search go on to syswow64, the next directory,
        // where the 32-bit copy of the same name is found. The image is read only when the cheaper
        // conditions hold.
        if (file && wow64 && unixDir == system32 && needsWine32(*file)) continue;
        if (file) return found(std::move(file));
    }
    // A new prefix holds a file for each of Wine's own programs; until Wine has made it,
    // they are found where Wine keeps them.
    if (prefix.made()) return {};
    const std::vector<std::string> libraries = wineLibraryDirectories();
    if (libraries.empty()) return {true, {}};  // Wine's own programs cannot be told
    for (const std::string& dir : libraries) {
        if (findIgnoringCase(dir, program) || findIgnoringCase(dir, std::string(program) + ".so"))
            return {true, {}};
    }
    return {};
}

bool needsWine32(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 64> dos{};
    // A file that cannot be opened or is shorter than the 64-byte DOS header also ends here as
    // false.
    if (!in.read(reinterpret_cast<char*>(dos.data()), dos.size())) return false;
    if (dos[0] != 'M' || dos[1] != 'Z') return false;  // no Windows image: a batch file
    // The DOS header holds the position of the newer header at 0x3C, as four bytes. For a plain
    // DOS program it may point past the end of the file, which makes the read below fail.
    const std::uint32_t offset = little(&dos[0x3C], 4);
    std::array<unsigned char, 6> header{};
    if (!in.seekg(offset) || !in.read(reinterpret_cast<char*>(header.data()), header.size()))
        return true;  // a DOS program, which only the 32-bit Wine runs at all
    if (header[0] == 'P' && header[1] == 'E' && header[2] == 0 && header[3] == 0) {
        const std::uint32_t machine = little(&header[4], 2);
        constexpr std::uint32_t kAmd64 = 0x8664, kArm64 = 0xAA64;
        // Every machine but the two 64-bit ones counts as 32-bit: an i386 image has 4C 01, read as
        // 0x014C, and gives true.
        return machine != kAmd64 && machine != kArm64;
    }
    return true;  // "NE": a 16-bit program; anything else is a DOS program
}

std::optional<std::string> missingWine32Loader(const std::string& wineFile) {
    std::ifstream in(wineFile, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A script shorter than 4096 bytes makes the read fail, yet gcount still tells how much
    // arrived. Cutting to that length drops the zero padding; an unreadable file leaves an empty
    // text and so gives nullopt.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.rfind("#!", 0) != 0) return std::nullopt;  // a loader itself, not the script
    // The newline in front ties the match to the start of a line, so an indented assignment or a
    // longer name ending in "wine32" is not taken.
    constexpr std::string_view kAssignment = "\nwine32=";
    const std::size_t at = head.find(kAssignment);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t start = at + kAssignment.size();
    // With no delimiter left, end is npos and substr takes the rest of the text.
    const std::size_t end = head.find_first_of(" \t\r\n;", start);
    std::string loader = head.substr(start, end - start);
    // The quotes go only as a matching pair; the size check keeps a lone quote from being taken as
    // both ends.
    if (loader.size() >= 2 && (loader.front() == '"' || loader.front() == '\'') &&
        loader.back() == loader.front())
        loader = loader.substr(1, loader.size() - 2);
    // A value that is not an absolute path, such as one built from a shell variable, cannot be
    // checked, so nothing is reported missing.
    if (loader.empty() || loader.front() != '/') return std::nullopt;
    if (isRegularFile(loader) && ::access(loader.c_str(), X_OK) == 0) return std::nullopt;
    return loader;
}

bool wineLocaleAvailable() {
    const std::string name(kWineLocale);
    // Creating the locale object is the test; the locale in use by the process stays as it was.
    const locale_t loc = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;
    ::freelocale(loc);
    return true;
}

std::vector<std::string> wineEnvironment(char** environment) {
    std::vector<std::string> out;
    bool japanese = false;
    for (char** e = environment; e && *e; ++e) {
        const std::string_view entry = *e;
        if (entry.rfind("LC_ALL=", 0) == 0) {
            japanese = isJapaneseUtf8(entry.substr(7));
            if (!japanese) continue;
        }
        out.emplace_back(entry);
    }
    // LC_ALL outranks LANG and the other LC_ variables, so those can stay as they are. A null
    // environment yields this one entry.
    if (!japanese) out.push_back("LC_ALL=" + std::string(kWineLocale));
    return out;
}

}  // namespace peliron::launch
