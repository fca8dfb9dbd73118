// peliron doctor as the built program in a sandbox: a recording stand-in for wine answers
// `reg` from a registry of files (in code page 932, as the real one under the Japanese locale)
// and makes a prefix for `wineboot`; systemctl and Xvfb are stand-ins too, and PATH holds
// nothing else. Each missing part is reported with its fix; --fix maps only what is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "launch/fonts.h"
#include "tests/cli/cli_support.h"

namespace peliron::test {
namespace {

namespace fs = std::filesystem;

constexpr const char kReplacements[] = "HKCU\\Software\\Wine\\Fonts\\Replacements";

// The stand-in for wine. Its "wine32=" line is what Debian's script names its 32-bit loader by.
std::string wineScript(const std::string& loader) {
    // The raw string opens with a newline, which ends the wine32= line after the loader's path.
    // Tools are called by their full path under /usr/bin because the sandbox's PATH doesn't reach
    // them. For reg add the arguments are $3 the key, $5 the value's name and $9 its data; other
    // switches than those expected exit 8, and an unknown command exits 9, so a changed call from
    // the program fails instead of passing unnoticed.
    return "wine32=" + loader + R"script(
echo "LC_ALL=$LC_ALL DLL=$WINEDLLOVERRIDES $*" >> "$SANDBOX/wine.calls"
file="$SANDBOX/reg/$(printf '%s' "$3" | /usr/bin/tr '\\' '_')"
case "$1 $2" in
"reg query")
    [ -f "$file" ] || { echo "reg: Unable to find the specified registry key" >&2; exit 1; }
    { printf '\r\n%s\r\n' "$3"
      while IFS='	' read -r name data; do printf '    %s    REG_SZ    %s\r\n' "$name" "$data"; done < "$file"
      printf '\r\n'; } | /usr/bin/iconv -f UTF-8 -t CP932
    # Another writer's value, set just after this answer.
    if [ -f "$SANDBOX/then-user" ]; then
        /usr/bin/cat "$SANDBOX/then-user" >> "$file" && /usr/bin/rm "$SANDBOX/then-user"
    fi
    exit 0 ;;
"reg add")
    [ "$4 $6 $7 $8 ${10}" = "/v /t REG_SZ /d /f" ] || exit 8
    if [ -e "$SANDBOX/slow-add" ]; then
        /usr/bin/sleep 30 &
        echo "$$ $!" > "$SANDBOX/adding.part" && /usr/bin/mv "$SANDBOX/adding.part" "$SANDBOX/adding"
        wait
    fi
    /usr/bin/mkdir -p "$SANDBOX/reg"
    # One writer at a time, and a value set again replaces the old one, as wineserver does.
    ( /usr/bin/flock 9
      { [ -f "$file" ] && /usr/bin/grep -v -F "$5	" "$file"; printf '%s\t%s\n' "$5" "$9"; } > "$file.new"
      /usr/bin/mv "$file.new" "$file" ) 9> "$SANDBOX/reg.lock"
    exit 0 ;;
"cmd /c")
    # Wine's cmd echoes in the program's code page: 932 under the Japanese locale.
    [ -e "$SANDBOX/other-code-page" ] && LC_ALL=C
    case "$LC_ALL" in ja_JP.UTF-8) printf '%s\r\n' "$4" | /usr/bin/iconv -f UTF-8 -t CP932 ;;
    *) printf '?\r\n' ;; esac
    exit 0 ;;
"wineboot --init")
    /usr/bin/mkdir -p "$WINEPREFIX/dosdevices" "$WINEPREFIX/drive_c/windows"
    echo "WINE REGISTRY Version 2" > "$WINEPREFIX/system.reg"
    exit 0 ;;
esac
exit 9
)script";
}

// A 32-bit Windows image, as far as its header tells.
std::string image32() {
    // A DOS header is 64 bytes, and the four bytes at 0x3C give the offset of the PE header in
    // little-endian order. Setting the lowest to 64 points just past this block.
    std::string bytes(64, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 64;
    // The length is given because the literal holds null bytes and would otherwise be cut after
    // "PE". The last two bytes read as 0x014C, the machine type of 32-bit x86.
    return bytes + std::string("PE\0\0\x4c\x01", 6);
}

// GoogleTest builds a new fixture for each test, so what one test breaks doesn't reach the next.
// The helpers are public because the lambdas in kMissing call them from outside the class.
class Doctor : public ::testing::Test {
  public:
    Doctor() {
        setWine(box_.bin() + "/wine");  // the loader is there: the script itself
        setTimer("echo enabled\n");
        box_.script("Xvfb", "exit 0\n");
        // The server that writes a new prefix's registry out as it ends.
        box_.script("wineserver", "exit 0\n");
        // With the sandbox's bin alone on PATH, removing a script there makes that program missing
        // even on a host that has the real one.
        box_.setEnv("PATH=" + box_.bin());
        // This file is what marks the prefix as made: without it doctor reports the prefix as not
        // made yet and runs no Wine in it.
        writeFile(box_.prefix() + "/system.reg", "WINE REGISTRY Version 2\n");
        const std::string programs = box_.prefix() + "/drive_c/HIDETERM";
        fs::create_directories(programs);
        writeFile(programs + "/HIDETERM.EXE", image32());
        writeFile(programs + "/EDIT.EXE", image32());
        box_.writeIni(
            "[PELIRON]\r\nHideTerm=C:\\HIDETERM\\HIDETERM.EXE\r\n"
            "Editor=C:\\HIDETERM\\EDIT.EXE\r\n");
        ::chmod(box_.iniPath().c_str(), 0600);
        // Each face name gets a value, whatever the font: the face name check passes with this
        // invented one, so it doesn't depend on the host's fonts.
        std::vector<std::pair<std::string, std::string>> all;
        for (const launch::FaceName& f : launch::japaneseFaceNames())
            all.emplace_back(std::string(f.name), "Some Font");
        setRegistry(kReplacements, all);
    }

    void setWine(const std::string& loader) { box_.script("wine", wineScript(loader)); }
    void setTimer(const std::string& body) { box_.script("systemctl", body); }
    std::string keyFile(const std::string& key) const {
        std::string name = key;
        for (char& c : name)
            if (c == '\\') c = '_';
        return box_.file("reg/" + name);
    }
    void setRegistry(const std::string& key,
                     const std::vector<std::pair<std::string, std::string>>& values) const {
        fs::create_directories(box_.file("reg"));
        std::string text;
        for (const auto& [name, data] : values) text += name + "\t" + data + "\n";
        writeFile(keyFile(key), text);
    }
    std::string registry(const std::string& key) const { return readFile(keyFile(key)); }
    std::string calls() const { return readFile(box_.file("wine.calls")); }

    Sandbox box_;
};

// Every part is checked, one line each, in this order.
constexpr const char* kTopics[] = {
    "Wine",          "32-bit Wine",   "Japanese locale",  "Wine prefix",    "code page",
    "秀Term",        "editor",        "display",          "Japanese fonts", "Japanese face names",
    "settings file", "state folders", "scheduled patrol",
};

TEST_F(Doctor, WithEverythingInPlaceEveryLinePassesAndTheStatusIsZero) {
    const Result r = box_.run({"doctor"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), std::size(kTopics)) << r.out;
    // Searching backwards from position 0 can match only at the start, so this tests that the line
    // begins with the mark and the topic.
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].rfind(std::string("✓ ") + kTopics[i] + ": ", 0), 0u) << out[i];
    // The registry is read with the Japanese locale and without any offer to download.
    EXPECT_NE(calls().find("LC_ALL=ja_JP.UTF-8 DLL=mscoree,mshtml= reg query " +
                           std::string(kReplacements)),
              std::string::npos)
        << calls();
}

// The serif cut of fonts-noto-cjk, which the tests need.
constexpr const char* kSerifCut = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";

struct Missing {
    const char* what;
    std::function<void(Doctor&, Sandbox&)> make;
    // Where the rest of the line depends on the sandbox or is tested elsewhere, the text stops
    // early, as in "✗ 32-bit Wine: missing: ".
    std::string line;  // the start of the line that says it, with its fix
};

class DoctorMissing : public Doctor, public ::testing::WithParamInterface<Missing> {};
// GoogleTest finds this by argument lookup and shows the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const Missing& m, std::ostream* os) {
    *os << m.what;
}

// Each case starts from the complete setup of Doctor, breaks one part and runs doctor without
// --fix. The report must still have a line for each topic, so a failed check doesn't cut the
// others short.
TEST_P(DoctorMissing, IsReportedWithItsFixAndNothingIsWritten) {
    const Missing& m = GetParam();
    if (std::string(m.what) == "AnotherUsersFile" && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
    m.make(*this, box_);
    // Read after the breakage, since a case may rewrite the settings file itself; the comparison
    // below is then about what doctor did.
    const std::string ini = box_.ini();
    const Result r = box_.run({"doctor"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(lines(r.out).size(), std::size(kTopics)) << r.out;
    // The leading newline ties the match to the start of a line. It also means that a case can't
    // expect the very first line of the output.
    EXPECT_NE(r.out.find("\n" + m.line), std::string::npos) << r.out;
    EXPECT_EQ(box_.ini(), ini);
    // Queries are allowed in a plain check; a registry write is not.
    EXPECT_EQ(calls().find(" reg add "), std::string::npos) << calls();
}

const Missing kMissing[] = {
    {"NoLocale",
     [](Doctor&, Sandbox& box) {
         // With LOCPATH set, glibc looks for locales in that directory and not in the system's
         // archive, so an empty one hides ja_JP.UTF-8 even where it is installed.
         fs::create_directories(box.file("locales"));
         box.setEnv("LOCPATH=" + box.file("locales"));
     },
     "✗ Japanese locale: ja_JP.UTF-8 is missing — fix: as root: install the package locales, "
     "enable \"ja_JP.UTF-8 UTF-8\" in /etc/locale.gen, run locale-gen"},
    {"NoWine32", [](Doctor& d, Sandbox& box) { d.setWine(box.file("gone/wine32")); },
     "✗ 32-bit Wine: missing: "},
    {"CodePageNot932", [](Doctor&, Sandbox& box) { writeFile(box.file("other-code-page"), ""); },
     "✗ code page: not 932 with the Japanese locale: Wine's cmd echoed \"あ\" as the bytes 3F — "
     "fix: check that locale -a lists ja_JP.utf8"},
    {"NoDisplay", [](Doctor&, Sandbox& box) { fs::remove(box.bin() + "/Xvfb"); },
     "✗ display: none (DISPLAY is not set), and no Xvfb for a private one — fix: start it in a "
     "graphical session, or as root: apt-get install xvfb"},
    {"ReadOnlySettingsFile", [](Doctor&, Sandbox& box) { ::chmod(box.iniPath().c_str(), 0400); },
     "✗ settings file: "},
    {"AnotherUsersFile",
     [](Doctor&, Sandbox& box) { ASSERT_EQ(::chown(box.iniPath().c_str(), 65534, 65534), 0); },
     "✗ settings file: "},
    {"SettingsFileForEveryone", [](Doctor&, Sandbox& box) { ::chmod(box.iniPath().c_str(), 0644); },
     "✗ settings file: "},
    {"MissingTerminal",
     [](Doctor&, Sandbox& box) {
         // The editor keeps a path that exists, so the terminal is the one program missing.
         box.writeIni(
             "[PELIRON]\r\nHideTerm=C:\\NOWHERE\\HIDETERM.EXE\r\nEditor=C:\\HIDETERM\\EDIT."
             "EXE\r\n");
     },
     "✗ 秀Term: C:\\NOWHERE\\HIDETERM.EXE is not there where Wine looks for it ("},
    {"NoJapaneseFont",
     [](Doctor&, Sandbox& box) {
         // Fontconfig sees only fonts without Japanese (DejaVu where it is installed).
         fs::create_directories(box.file("fonts"));
         std::string dirs = "<dir>" + box.file("fonts") + "</dir>";
         if (fs::exists("/usr/share/fonts/truetype/dejavu"))
             dirs += "<dir>/usr/share/fonts/truetype/dejavu</dir>";
         // The cache directory lies in the sandbox too, which keeps this narrowed view of the
         // fonts out of the user's own cache.
         writeFile(box.file("fonts.conf"), "<?xml version=\"1.0\"?><fontconfig>" + dirs +
                                               "<cachedir>" + box.file("fontcache") +
                                               "</cachedir></fontconfig>\n");
         box.setEnv("FONTCONFIG_FILE=" + box.file("fonts.conf"));
     },
     "✗ Japanese fonts: none visible to fontconfig (lang ja) — fix: as root: apt-get install "
     "fonts-noto-cjk"},
    {"NoMonospacedJapaneseFont",
     [](Doctor&, Sandbox& box) {
         // Fontconfig sees only the serif cut: Japanese, but proportional.
         fs::create_directories(box.file("fonts"));
         // A link to the single file leaves the other fonts of its directory out of sight. Making
         // the link succeeds even if the target is absent; the case then fails at its expected
         // line, since fontconfig finds no family to name.
         fs::create_symlink(kSerifCut, box.file("fonts/serif.ttc"));
         writeFile(box.file("fonts.conf"),
                   "<?xml version=\"1.0\"?><fontconfig><dir>" + box.file("fonts") +
                       "</dir><cachedir>" + box.file("fontcache") + "</cachedir></fontconfig>\n");
         box.setEnv("FONTCONFIG_FILE=" + box.file("fonts.conf"));
     },
     "✗ Japanese fonts: no monospaced one among Noto Serif CJK HK, Noto Serif CJK JP, Noto Serif "
     "CJK KR, Noto Serif CJK SC, Noto Serif CJK TC — fix: as root: apt-get install "
     "fonts-noto-cjk (Noto Sans Mono CJK JP)"},
    {"PrefixNotMade",
     [](Doctor&, Sandbox& box) {
         // The directory exists but has no system.reg, so this covers a prefix path that is there
         // and still not made.
         fs::create_directories(box.file("empty"));
         box.setEnv("WINEPREFIX=" + box.file("empty"));
     },
     "✗ Wine prefix: "},
    {"FaceNamesNotMapped",
     [](Doctor& d, Sandbox&) {
         // One of nine names stays mapped, and the message must list the other eight. The
         // full-width ＭＳ ゴシック counts as a name of its own, so mapping MS Gothic doesn't cover it.
         d.setRegistry(kReplacements, {{"MS Gothic", "Some Font"}});
     },
     "✗ Japanese face names: not mapped in the prefix: ＭＳ ゴシック, ＭＳ Ｐゴシック, MS PGothic, "
     "MS UI Gothic, ＭＳ 明朝, MS Mincho, ＭＳ Ｐ明朝, MS PMincho — fix: peliron doctor --fix maps "
     "them to the installed fonts"},
    {"TimerNotEnabled", [](Doctor& d, Sandbox&) { d.setTimer("echo disabled; exit 1\n"); },
     "✗ scheduled patrol: peliron-patrol.timer installed, not enabled — fix: systemctl --user "
     "enable --now peliron-patrol.timer"},
    {"TimerNotInstalled",
     [](Doctor& d, Sandbox&) {
         // This case and TimerNotEnabled both exit 1, so the status alone can't tell them apart;
         // what systemctl prints must.
         d.setTimer(
             "echo 'Failed to get unit file state for peliron-patrol.timer: No such file "
             "or directory' >&2; exit 1\n");
     },
     "✗ scheduled patrol: peliron-patrol.timer is not installed"},
};

// The name becomes the end of the test's name, where GoogleTest takes letters, digits and
// underscores and wants no duplicates. Keep the names in kMissing to that.
INSTANTIATE_TEST_SUITE_P(Parts, DoctorMissing, ::testing::ValuesIn(kMissing),
                         [](const auto& info) { return std::string(info.param.what); });

// The fixes of the cases whose line above names only the part: said in full.
TEST_F(Doctor, TheFixOfEachSettingsFileAndPrefixProblemIsSaid) {
    // The cases share one sandbox and nothing is undone between them, so the order counts. The
    // second mode replaces the first, while the missing prefix of the third case is still missing
    // in the fourth, whose line must appear all the same.
    struct Case {
        std::function<void()> make;
        std::string line;
    } cases[] = {
        {[&] { ::chmod(box_.iniPath().c_str(), 0400); },
         "✗ settings file: " + box_.iniPath() +
             " is read-only: every save is refused — fix: "
             "chmod u+w " +
             box_.iniPath()},
        {[&] { ::chmod(box_.iniPath().c_str(), 0640); },
         "✗ settings file: " + box_.iniPath() +
             " is readable by others (mode 0640), and it holds passwords — fix: chmod 600 " +
             box_.iniPath()},
        {[&] { box_.setEnv("WINEPREFIX=" + box_.file("none")); },
         "✗ Wine prefix: " + box_.file("none") +
             " is not made yet — fix: peliron doctor --fix makes it"},
        {[&] { setWine(box_.file("gone/wine32")); },
         "✗ 32-bit Wine: missing: " + box_.file("gone/wine32") +
             " is not there (package wine32:i386) — fix: as root: dpkg --add-architecture i386 "
             "&& apt-get update && apt-get install wine32:i386"},
    };
    for (const Case& c : cases) {
        c.make();
        const Result r = box_.run({"doctor"});
        EXPECT_EQ(r.exitCode, 1);
        // The added newline makes the match run to the end of the line, so text after the fix
        // would fail it.
        EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
    }
}

TEST_F(Doctor, APrefixWithoutItsRegistryIsNotMadeAndTheCheckRunsNoWineInIt) {
    // Drives but no registry: any Wine program would make the prefix first.
    fs::remove(box_.prefix() + "/system.reg");
    const Result r = box_.run({"doctor"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("✗ Wine prefix: " + box_.prefix() + " is not made yet"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("– Japanese face names: not checked: the prefix is not made yet\n"),
              std::string::npos)
        << r.out;
    // An empty log means that not even the code page check started wine, which in a real prefix
    // would have created it.
    EXPECT_EQ(calls(), "");
    EXPECT_FALSE(fs::exists(box_.prefix() + "/system.reg"));
}

TEST_F(Doctor, FixMapsOnlyTheMissingNamesAndASecondFixChangesNothing) {
    // The user's own choice for one name, and nothing else yet.
    setRegistry(kReplacements, {{"MS Mincho", "My Serif"}});
    // The expected fonts come from the launch library at run time, so the test holds on hosts with
    // different Japanese fonts installed.
    const launch::JapaneseFonts fonts = launch::japaneseFonts();
    ASSERT_FALSE(fonts.mono.empty()) << "the tests need fonts-noto-cjk";
    const Result first = box_.run({"doctor", "--fix"});
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    for (const launch::FaceName& f : launch::japaneseFaceNames()) {
        const std::string name(f.name);
        const std::string mapped =
            "changed: mapped " + name + " to " + fonts.forRole(f.role) + "\n";
        // The user's name must be absent both from the report and from the calls to wine: writing
        // the same value back would already count as touching it.
        if (name == "MS Mincho") {
            EXPECT_EQ(first.out.find("mapped MS Mincho "), std::string::npos) << first.out;
            EXPECT_EQ(calls().find("/v MS Mincho "), std::string::npos) << calls();
        } else {
            EXPECT_NE(first.out.find(mapped), std::string::npos) << first.out;
        }
    }
    EXPECT_NE(first.out.find("✓ Japanese face names: mapped in the prefix\n"), std::string::npos)
        << first.out;
    const std::string after = registry(kReplacements);
    EXPECT_NE(after.find("MS Mincho\tMy Serif\n"), std::string::npos) << after;
    EXPECT_NE(after.find("ＭＳ ゴシック\t" + fonts.mono + "\n"), std::string::npos) << after;

    // The second run starts from a fully mapped key, so it must say that nothing changed and leave
    // the file as it was, byte for byte.
    const Result second = box_.run({"doctor", "--fix"});
    EXPECT_EQ(second.exitCode, 0) << second.out;
    EXPECT_EQ(second.out.rfind("nothing changed\n", 0), 0u) << second.out;
    EXPECT_EQ(registry(kReplacements), after);
}

TEST_F(Doctor, AValueAnotherWriterSetsWhileTheFixRunsStaysItsOwn) {
    setRegistry(kReplacements, {});
    // Set right after the fix first read the key.
    writeFile(box_.file("then-user"), "MS PGothic\tUser Font\n");
    const Result r = box_.run({"doctor", "--fix"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(box_.file("then-user")));
    EXPECT_EQ(r.out.find("mapped MS PGothic "), std::string::npos) << r.out;
    const std::string after = registry(kReplacements);
    EXPECT_NE(after.find("MS PGothic\tUser Font\n"), std::string::npos) << after;
    // One line per name, the user's included: none was skipped and none stands twice.
    EXPECT_EQ(lines(after).size(), launch::japaneseFaceNames().size()) << after;
}

TEST_F(Doctor, FixMakesAMissingPrefixSayingSoAndThenMapsTheNames) {
    const std::string prefix = box_.file("newprefix");
    box_.setEnv("WINEPREFIX=" + prefix);
    fs::remove(keyFile(kReplacements));
    const Result r = box_.run({"doctor", "--fix"});
    EXPECT_NE(r.err.find("peliron: making the Wine prefix " + prefix), std::string::npos) << r.err;
    // The order matters: the prefix has to be reported as made before the first name is mapped in
    // it.
    EXPECT_EQ(r.out.rfind("changed: made the Wine prefix " + prefix + "\nchanged: mapped ", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("✓ Wine prefix: " + prefix + "\n"), std::string::npos) << r.out;
    // Made with the Japanese locale, offering no download of Mono or Gecko.
    EXPECT_NE(calls().find("LC_ALL=ja_JP.UTF-8 DLL=mscoree,mshtml= wineboot --init\n"),
              std::string::npos)
        << calls();
}

TEST_F(Doctor, FixWithoutWineOrTheLocaleChangesNothingAndSaysWhy) {
    struct Case {
        std::function<void()> make;
        std::string line;
    } cases[] = {
        {[&] { fs::remove(box_.bin() + "/wine"); }, "✗ nothing mended: no wine on PATH\n"},
        {[&] {
             // The case before removed wine, and this one needs it back so that the locale is the
             // only thing in the way.
             setWine(box_.bin() + "/wine");
             fs::create_directories(box_.file("locales"));
             box_.setEnv("LOCPATH=" + box_.file("locales"));
         },
         "✗ nothing mended: no ja_JP.UTF-8 locale\n"},
    };
    // With the key emptied there are names to map, so an unchanged registry afterwards shows that
    // the fix held back.
    setRegistry(kReplacements, {});
    for (const Case& c : cases) {
        c.make();
        const Result r = box_.run({"doctor", "--fix"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.rfind(c.line + "nothing changed\n", 0), 0u) << r.out;
        EXPECT_EQ(registry(kReplacements), "");
    }
}

TEST_F(Doctor, AFixKilledMidwayLeavesWhatItMappedAndTheNextFixMapsTheRest) {
    setRegistry(kReplacements, {});
    // While this flag is there, each reg add writes its process numbers to the file adding and
    // then waits on a 30-second sleep before it touches the registry. That gives the test a sure
    // moment to strike.
    writeFile(box_.file("slow-add"), "");
    const int pid = box_.spawn({"doctor", "--fix"});
    ASSERT_TRUE(waitFor([&] { return fs::exists(box_.file("adding")); }, 60s));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    box_.finish(pid);
    // The stand-in and its sleep go too: nothing of the test outlives it.
    std::istringstream pids(readFile(box_.file("adding")));
    // The file holds the shell's number first and the sleep's second, and they must be killed in
    // that order: with the sleep gone first, the shell would pass its wait and write the value.
    // The check for a positive number matters because kill treats 0 and negative numbers as
    // process groups.
    for (int pid = 0; pids >> pid;)
        if (pid > 0) ::kill(pid, SIGKILL);
    // Left in place, the flag would hold the next fix up for 30 seconds at each name.
    fs::remove(box_.file("slow-add"));
    EXPECT_EQ(registry(kReplacements), "");  // the first value was not yet written

    const Result r = box_.run({"doctor", "--fix"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(lines(registry(kReplacements)).size(), launch::japaneseFaceNames().size());
}

TEST_F(Doctor, TwoFixesAtOnceMapEachNameOnce) {
    setRegistry(kReplacements, {});
    // Both are started before either is waited for, so that their reads and writes can overlap.
    // Each has its own tag, which finish must be given again.
    const int a = box_.spawn({"doctor", "--fix"}, "a");
    const int b = box_.spawn({"doctor", "--fix"}, "b");
    const Result ra = box_.finish(a, "a"), rb = box_.finish(b, "b");
    EXPECT_EQ(ra.exitCode, 0) << ra.out << ra.err;
    EXPECT_EQ(rb.exitCode, 0) << rb.out << rb.err;
    const std::vector<std::string> values = lines(registry(kReplacements));
    EXPECT_EQ(values.size(), launch::japaneseFaceNames().size()) << registry(kReplacements);
    EXPECT_NE(ra.out.find("✓ Japanese face names: mapped in the prefix\n"), std::string::npos);
}

TEST_F(Doctor, UsageAndHelp) {
    const Result help = box_.run({"doctor", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: peliron doctor [--fix]"), std::string::npos);
    EXPECT_NE(help.out.find("Replacements"), std::string::npos);
    // A wrong option gives 64 and an empty standard output, which a caller can tell from the 1 of
    // a check that found something missing.
    const Result bad = box_.run({"doctor", "--mend"});
    EXPECT_EQ(bad.exitCode, 64);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("peliron: doctor takes only --fix: --mend"), std::string::npos);
    const Result top = box_.run({"--help"});
    EXPECT_NE(top.out.find("peliron doctor [--fix]"), std::string::npos);
}

}  // namespace
}  // namespace peliron::test
