// Finding Windows programs as Wine does, and what a Windows start needs besides.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "launch/winecheck.h"
#include "launch/wineprefix.h"
#include "tests/settings/test_support.h"

namespace peliron::launch {
namespace {

namespace fs = std::filesystem;

// The test's folder, as a path for the path arithmetic of the cases.
class Dir : public settings::testing::TempDir {
  public:
    // Hands the base's folder on as an fs::path, so that the cases can append names to it with
    // "/".
    fs::path path() const { return TempDir::path(); }
};

// Makes the folders above the file too, so that a case can name a deep path in one call. The
// stream is a temporary: it is closed at the end of its statement, and the bytes are in the file
// when the caller goes on to look it up.
void touch(const fs::path& file, const std::string& bytes = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A Windows image header: "MZ", the offset of the new header at 0x3C, and that header.
std::string image(const std::string& newHeader) {
    // The 0x40 zero bytes are the old DOS header. Its field at 0x3C is read low byte first, so the
    // single 0x40 there, with zeros after it, points just behind these bytes, where newHeader is
    // appended.
    std::string bytes(0x40, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    return bytes + newHeader;
}
// The length 4 is given because the literal holds zero bytes: without it the string would end
// after "PE". The machine follows low byte first, so 0x14C becomes the bytes 4C 01.
std::string pe(unsigned machine) {
    return image(std::string("PE\0\0", 4) + static_cast<char>(machine & 0xFF) +
                 static_cast<char>(machine >> 8) + std::string(16, '\0'));
}

// A prefix as Wine makes it: C: on drive_c, Z: on the root, and D: elsewhere.
class PrefixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        prefix_ = dir_.path() / "prefix";
        outside_ = dir_.path() / "outside";
        fs::create_directories(prefix_ / "dosdevices");
        fs::create_directories(prefix_ / "drive_c/windows/system32");
        fs::create_directories(prefix_ / "drive_c/windows/syswow64");
        fs::create_directories(outside_);
        // The link text is relative and counts from dosdevices, so it leads to drive_c beside that
        // folder. The drive test expects this text joined on as it stands, with the ".." still in
        // it.
        fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices/c:");
        fs::create_directory_symlink(outside_, prefix_ / "dosdevices/d:");
        fs::create_directory_symlink("/", prefix_ / "dosdevices/z:");
        fs::create_symlink("/dev/null", prefix_ / "dosdevices/c::");  // a raw device, no drive
        touch(prefix_ / "drive_c/HideTerm/hideterm.exe");
    }
    // The Unix path of something on drive C:. With an empty rest it is the drive's root, with a
    // slash at its end.
    std::string c(const std::string& rest) const { return (prefix_ / "drive_c" / rest).string(); }

    // Googletest builds a new fixture for each test, so a file touched in one test is not in the
    // prefix of the next.
    Dir dir_;
    fs::path prefix_;
    fs::path outside_;
};

// Beyond plain letters, the cases fix two limits: folding changes case but not width, so half- and
// full-width kana stay apart, and bytes that are no UTF-8 must still compare equal to themselves.
TEST(SameNameIgnoringCase, UpperCasesEveryCharacterAsWineDoes) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"HIDETERM.EXE", "hideterm.exe", true},
        {"HideTerm", "HIDETERM", true},
        {"ＨＩＤＥ", "ｈｉｄｅ", true},  // full-width Latin letters
        {"ÄÖÜ.EXE", "äöü.exe", true},    // Latin-1
        {"ΑΒΓ", "αβγ", true},            // Greek
        {"秀Term", "秀TERM", true},      // kanji stay, letters fold
        {"秀Term", "表Term", false},
        {"ｱ", "ア", false},  // half- and full-width kana are different names
        {"a", "ab", false},
        {"", "", true},
        {"\xff\xfe", "\xff\xfe", true},  // no UTF-8: compared byte for byte
        {"\xff", "\xfe", false},
        {"\xe7\xa7", "\xe7\xa7", true},  // cut short
    };
    for (const auto& k : cases)
        EXPECT_EQ(sameNameIgnoringCase(k.a, k.b), k.same) << k.a << " " << k.b;
}

// A drive's directory is the target of its link, not resolved any further. The letter may come in
// either case, and a letter without a link gives no directory.
TEST_F(PrefixTest, DriveLettersComeFromTheDriveMapping) {
    const WinePrefix p(prefix_.string());
    EXPECT_TRUE(p.made());
    EXPECT_EQ(p.driveDirectory('c'), (prefix_ / "dosdevices/../drive_c").string());
    EXPECT_EQ(p.driveDirectory('C'), p.driveDirectory('c'));
    EXPECT_EQ(p.driveDirectory('d'), outside_.string());
    EXPECT_EQ(p.driveDirectory('z'), "/");
    EXPECT_EQ(p.driveDirectory('e'), std::nullopt);
}

// Here there is no dosdevices folder to read. C: must then be drive_c itself, which is why the
// expected path has no "dosdevices/.." in it, and Z: the root; a letter such as D: has nothing to
// come from.
TEST(WinePrefix, AnUnmadePrefixHasTheDrivesWineWillMake) {
    Dir dir;
    fs::create_directories(dir.path() / "drive_c/windows");  // as a first save leaves it
    const WinePrefix p(dir.path().string());
    EXPECT_FALSE(p.made());
    EXPECT_EQ(p.driveDirectory('c'), (dir.path() / "drive_c").string());
    EXPECT_EQ(p.driveDirectory('z'), "/");
    EXPECT_EQ(p.driveDirectory('d'), std::nullopt);
}

TEST_F(PrefixTest, WindowsPathsAreFoundThroughTheDrivesWithoutRegardToCase) {
    touch(outside_ / "Tools/Edit.exe");
    const WinePrefix p(prefix_.string());
    // Paths without a drive letter depend on this directory. From "/" the same rooted path is
    // expected to find nothing, as "/" is not on drive C: and has no such folder.
    const std::string inC = c("HideTerm");  // a current directory on drive C:
    const std::string found = c("HideTerm/hideterm.exe");
    const struct {
        std::string path;
        std::string cwd;
        std::optional<std::string> expected;
    } cases[] = {
        {"C:\\HIDETERM\\HIDETERM.EXE", "/", found},
        {"c:\\hideterm\\HideTerm.Exe", "/", found},
        {"C:/HideTerm/hideterm.exe", "/", found},
        {"C:\\\\HideTerm\\.\\..\\HideTerm\\hideterm.exe", "/", found},
        {"C:\\..\\..\\HideTerm\\hideterm.exe", "/", found},  // ".." stops at the drive's root
        {"C:\\NOPE\\HIDETERM.EXE", "/", std::nullopt},
        {"C:\\HIDETERM\\HIDETERM", "/", std::nullopt},  // no ".EXE" is added
        {"C:\\HIDETERM\\HIDETERM.EXE\\X", "/", std::nullopt},
        {"D:\\TOOLS\\EDIT.EXE", "/", (outside_ / "Tools/Edit.exe").string()},
        {"E:\\HIDETERM.EXE", "/", std::nullopt},   // no such drive
        {"\\HIDETERM\\HIDETERM.EXE", inC, found},  // rooted on the drive of the current directory
        {"\\HIDETERM\\HIDETERM.EXE", "/", std::nullopt},
        {"HIDETERM.EXE", inC, found},
        {"hideterm\\HIDETERM.EXE", c(""), found},
        {"\\\\server\\share\\HIDETERM.EXE", inC, std::nullopt},
    };
    for (const auto& k : cases) {
        const std::optional<std::string> got = p.findWindowsPath(k.path, k.cwd);
        // This has to be an ASSERT: if a path were found where none is expected, going on would
        // dereference the empty expected value below.
        ASSERT_EQ(got.has_value(), k.expected.has_value()) << k.path << " in " << k.cwd;
        if (got) {
            // Both sides are made canonical because a path found through C: may run over
            // "dosdevices/../drive_c". What counts is that it is the same file, not that the text
            // is the same.
            EXPECT_EQ(fs::canonical(*got), fs::canonical(*k.expected)) << k.path;
        }
    }
}

TEST_F(PrefixTest, PathsInsideThePrefixHaveAWindowsFormOthersNone) {
    touch(outside_ / "Tools/Edit.exe");
    touch(dir_.path() / "elsewhere/HIDETERM.EXE");
    // The link lies outside the prefix and its target inside. The expected result is the target's
    // Windows path, so links have to be resolved before deciding whether a file is on the drive.
    fs::create_symlink(c("HideTerm/hideterm.exe"), dir_.path() / "link.exe");
    const WinePrefix p(prefix_.string());
    EXPECT_EQ(p.windowsPathOf(c("HideTerm/hideterm.exe")), "C:\\HideTerm\\hideterm.exe");
    EXPECT_EQ(p.windowsPathOf(c("")), "C:\\");
    EXPECT_EQ(p.windowsPathOf((dir_.path() / "link.exe").string()), "C:\\HideTerm\\hideterm.exe");
    // D: and Z: lie outside the prefix: their files keep their Unix paths.
    EXPECT_EQ(p.windowsPathOf((outside_ / "Tools/Edit.exe").string()), std::nullopt);
    EXPECT_EQ(p.windowsPathOf((dir_.path() / "elsewhere/HIDETERM.EXE").string()), std::nullopt);
    // This name is in the prefix folder but beside drive_c, so no path on C: can reach it.
    EXPECT_EQ(p.windowsPathOf((prefix_ / "system.reg").string()), std::nullopt);
    EXPECT_EQ(p.windowsPathOf((dir_.path() / "missing.exe").string()), std::nullopt);
}

// Each program name is looked up from the same current directory, with its own WINEPATH. A bare
// HIDETERM.EXE must not be found although the fixture has that file: its folder is none of those
// searched, and only the full path leads there.
TEST_F(PrefixTest, ProgramsAreFoundWhereWineLooksForThem) {
    touch(c("windows/NOTEPAD.EXE"));
    touch(c("windows/system32/WinSys.exe"));
    touch(c("windows/syswow64/wow.exe"));
    // The machine in the header matters here. WinSys.exe holds just "x" and is found in system32,
    // but this i386 image in the same folder is not; both.exe, present in both folders, must come
    // from syswow64.
    touch(c("windows/system32/Only32.exe"), pe(0x14C));  // not seen by a 32-bit program
    touch(c("windows/system32/both.exe"), pe(0x14C));
    touch(c("windows/syswow64/both.exe"), pe(0x14C));
    touch(c("PathDir/OnPath.exe"));
    touch(dir_.path() / "cwd/Here.exe");
    touch(dir_.path() / "unix/Prog.EXE");
    const WinePrefix p(prefix_.string());
    const std::string cwd = (dir_.path() / "cwd").string();
    // winePath is a list parted by semicolons. In the case with two folders the first does not
    // exist, which must not end the search before the second. The Unix path has the wrong case in
    // its folder as well as in its file name.
    const struct {
        std::string program;
        std::string winePath;
        std::optional<std::string> expected;
    } cases[] = {
        {"notepad.exe", "", c("windows/NOTEPAD.EXE")},
        {"WINSYS.EXE", "", c("windows/system32/WinSys.exe")},
        {"WOW.EXE", "", c("windows/syswow64/wow.exe")},
        {"ONLY32.EXE", "", std::nullopt},
        {"BOTH.EXE", "", c("windows/syswow64/both.exe")},
        {"here.exe", "", cwd + "/Here.exe"},
        {"ONPATH.EXE", "C:\\NOPE;C:\\PATHDIR", c("PathDir/OnPath.exe")},
        {"ONPATH.EXE", "", std::nullopt},
        {"HIDETERM.EXE", "", std::nullopt},
        {"C:\\HIDETERM\\HIDETERM.EXE", "", c("HideTerm/hideterm.exe")},
        {"C:\\NOPE\\HIDETERM.EXE", "", std::nullopt},
        {(dir_.path() / "UNIX/prog.exe").string(), "", (dir_.path() / "unix/Prog.EXE").string()},
        {(dir_.path() / "unix/none.exe").string(), "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& k : cases) {
        const ProgramLookup got = findWindowsProgram(k.program, p, cwd, k.winePath);
        EXPECT_EQ(got.found, k.expected.has_value()) << k.program;
        // The check above is an EXPECT and lets the loop go on after a mismatch, so both sides are
        // tested before either is used.
        if (got.found && k.expected) {
            EXPECT_EQ(fs::canonical(got.file), fs::canonical(*k.expected)) << k.program;
        }
    }
}

TEST(FindWindowsProgram, InAnUnmadePrefixBareNamesAreWinesOwnPrograms) {
    Dir dir;
    // The two files stand for two layouts under a library folder: a plain .exe in a folder named
    // for the architecture, and a .exe.so directly in it.
    touch(dir.path() / "lib/x86_64-windows/ownprog.exe");
    touch(dir.path() / "lib/oldprog.exe.so");
    const char* old = std::getenv("WINEDLLPATH");
    // The value is copied before setenv runs, since the pointer from getenv may no longer hold the
    // old text afterwards. An empty optional means the variable was unset, which is not the same
    // as set to nothing.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("WINEDLLPATH", (dir.path() / "lib").c_str(), 1);
    const WinePrefix p((dir.path() / "prefix").string());
    EXPECT_TRUE(findWindowsProgram("OWNPROG.EXE", p, "/", "").found);
    EXPECT_TRUE(findWindowsProgram("oldprog.exe", p, "/", "").found);
    EXPECT_FALSE(findWindowsProgram("PELIRON-NO-SUCH-PROGRAM.EXE", p, "/", "").found);
    // The file name is one that was just found bare. With a drive and folder before it, it must
    // not fall back to Wine's own programs.
    EXPECT_FALSE(findWindowsProgram("C:\\HT\\OWNPROG.EXE", p, "/", "").found);
    // The checks above are EXPECTs, so a failed one still gets here and the tests that follow see
    // the environment as it was.
    if (saved)
        setenv("WINEDLLPATH", saved->c_str(), 1);
    else
        unsetenv("WINEDLLPATH");
}

// The answer comes from the file's bytes, not its name. image("") ends at 0x40, exactly where its
// offset points, so it has "MZ" but no new header and counts as a DOS program. Files without "MZ",
// empty ones and missing ones need no 32-bit Wine.
TEST(NeedsWine32, SixteenAndThirtyTwoBitImagesDo) {
    Dir dir;
    const struct {
        std::string bytes;
        bool needs;
    } cases[] = {
        {pe(0x14C), true},                           // i386
        {pe(0x8664), false},                         // x86-64
        {pe(0xAA64), false},                         // ARM64
        {image("NE" + std::string(8, '\0')), true},  // 16-bit
        {image(""), true},                           // a DOS program
        {"@echo off\r\n", false},                    // a batch file
        {"", false},
    };
    int n = 0;
    for (const auto& k : cases) {
        // The count goes up here, before the check prints it: a failure in file f0 is reported as
        // 1.
        const fs::path file = dir.path() / ("f" + std::to_string(n++));
        touch(file, k.bytes);
        EXPECT_EQ(needsWine32(file.string()), k.needs) << n;
    }
    EXPECT_FALSE(needsWine32((dir.path() / "missing").string()));
}

TEST(MissingWine32Loader, IsTheLoaderThatDebiansWineScriptLacks) {
    Dir dir;
    const fs::path loader = dir.path() / "wine32-loader";
    // The literal is split after \x7f because E is a hexadecimal digit: written as one string, the
    // escape would run on into "ELF".
    touch(loader,
          "\x7f"
          "ELF");
    // Adds the execute permission, which a file fresh from touch does not have.
    fs::permissions(loader, fs::perms::owner_all);
    const fs::path present = dir.path() / "present";
    const fs::path absent = dir.path() / "absent";
    const fs::path binary = dir.path() / "binary";
    const fs::path quoted = dir.path() / "quoted";
    touch(present, "#!/bin/sh -e\n\nwine32=" + loader.string() + "\nwine64=/x\n");
    touch(absent, "#!/bin/sh -e\n\nwine32=" + (dir.path() / "none").string() + "\nwine64=/x\n");
    // The quotes belong to the shell, not to the path, so the result must come without them.
    touch(quoted, "#!/bin/sh\nwine32=\"" + (dir.path() / "none").string() + "\"\n");
    // This file has a wine32= line as well but does not begin with "#!". It must give no loader,
    // so a wine that is a program itself is not taken for a script.
    touch(binary,
          "\x7f"
          "ELF\nwine32=/none\n");
    EXPECT_EQ(missingWine32Loader(present.string()), std::nullopt);
    EXPECT_EQ(missingWine32Loader(absent.string()), (dir.path() / "none").string());
    EXPECT_EQ(missingWine32Loader(quoted.string()), (dir.path() / "none").string());
    EXPECT_EQ(missingWine32Loader(binary.string()), std::nullopt);
    EXPECT_EQ(missingWine32Loader((dir.path() / "missing").string()), std::nullopt);
}

// The other variables keep their order. An LC_ALL that is not Japanese in UTF-8 is dropped where
// it stood and the new one added at the end: {LC_ALL=C, LANG=ja_JP.UTF-8} becomes {LANG, LC_ALL}.
// Either spelling, utf8 or UTF-8, is left as it is.
TEST(WineEnvironment, SetsTheJapaneseLocaleUnlessItIsSetAlready) {
    using Env = std::vector<std::string>;
    const struct {
        Env in;
        Env out;
    } cases[] = {
        {{"LANG=C.UTF-8", "HOME=/h"}, {"LANG=C.UTF-8", "HOME=/h", "LC_ALL=ja_JP.UTF-8"}},
        {{"LC_ALL=C", "LANG=ja_JP.UTF-8"}, {"LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"}},
        {{"LC_ALL=ja_JP.eucJP"}, {"LC_ALL=ja_JP.UTF-8"}},  // arguments are passed as UTF-8
        {{"LC_ALL=ja_JP.utf8", "X=1"}, {"LC_ALL=ja_JP.utf8", "X=1"}},
        {{"LC_ALL=ja_JP.UTF-8"}, {"LC_ALL=ja_JP.UTF-8"}},
        {{}, {"LC_ALL=ja_JP.UTF-8"}},
    };
    for (const auto& k : cases) {
        // The pointers in env lead into these strings, so the vector is filled first and not
        // changed after. The null pointer at the end marks the end of the list, as in environ.
        std::vector<std::string> storage = k.in;
        std::vector<char*> env;
        for (std::string& e : storage) env.push_back(e.data());
        env.push_back(nullptr);
        EXPECT_EQ(wineEnvironment(env.data()), k.out);
    }
}

}  // namespace
}  // namespace peliron::launch
