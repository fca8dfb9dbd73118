/*
 * Examines what a run of the terminal needs on this system, words the findings in English or
 * Japanese, and mends what can be mended without root. checkEnvironment() fills a Context step by
 * step and returns one Check for each topic; the order matters, since later checks read what
 * earlier ones found. Checks hold only codes, a subject and a detail, and the tables turn these
 * into text on request. mendEnvironment() repeats the basic tests, makes the prefix if needed,
 * then maps the Japanese face names, reporting each step as it goes.
 */
#include "launch/envcheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "launch/capture.h"
#include "launch/cmdline.h"
#include "launch/display.h"
#include "launch/fonts.h"
#include "launch/prefixsetup.h"
#include "launch/winecheck.h"
#include "launch/wineprefix.h"
#include "launch/wineregistry.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/place.h"
#include "settings/store.h"

namespace peliron::launch {

namespace {

namespace key = settings::key;

// The code page a Windows program gets: Wine's own cmd echoes "あ" in it. (The registry's ACP
// is the last started program's, whatever its locale, so it cannot tell.)
constexpr const char* kProbeText = "あ";
// The expected answer is spelled out as bytes, so the comparison needs no conversion: 82 A0 is the
// character in code page 932.
constexpr std::string_view kProbeIn932 = "\x82\xA0";
constexpr std::chrono::seconds kCmdLimit{120};
constexpr const char* kTimer = "peliron-patrol.timer";
// What the terminal and the editor are when the settings file names none.
constexpr std::string_view kDefaultTerminal = "HIDETERM.EXE";
constexpr std::string_view kDefaultEditor = "NOTEPAD.EXE";
constexpr std::chrono::seconds kSystemctlLimit{20};

struct TopicWords {
    Topic topic;
    const char* english;
    const char* japanese;
};
// Looked up by topic, so the order is free; a topic without a row has an empty name.
constexpr TopicWords kTopics[] = {
    {Topic::Wine, "Wine", "Wine"},
    {Topic::Wine32, "32-bit Wine", "32ビットの Wine"},
    {Topic::Locale, "Japanese locale", "日本語ロケール"},
    {Topic::Prefix, "Wine prefix", "Wine の環境"},
    {Topic::CodePage, "code page", "コードページ"},
    {Topic::Terminal, "秀Term", "秀Term"},
    {Topic::Editor, "editor", "エディタ"},
    {Topic::Display, "display", "ディスプレイ"},
    {Topic::Fonts, "Japanese fonts", "日本語フォント"},
    {Topic::FaceNames, "Japanese face names", "日本語の書体名"},
    {Topic::SettingsFile, "settings file", "設定ファイル"},
    {Topic::StateFolders, "state folders", "状態フォルダ"},
    {Topic::Schedule, "scheduled patrol", "定時巡回"},
};

// %1 is the subject, %2 the detail.
struct FindingWords {
    Finding finding;
    const char* english;
    const char* englishFix;
    const char* japanese;
    const char* japaneseFix;
};
// Both languages are filled with the same subject and detail, so a row's placeholders must mean
// the same in each. An empty fix means that there is nothing to advise. A finding without a row
// would get the words of the first one.
constexpr FindingWords kFindings[] = {
    {Finding::SkippedNoWine, "not checked: no wine", "", "wine がないので確認していません", ""},
    {Finding::SkippedNoLocale, "not checked: no %1", "", "%1 がないので確認していません", ""},
    {Finding::SkippedNoPrefix, "not checked: the prefix is not made yet", "",
     "Wine の環境がまだないので確認していません", ""},
    {Finding::SkippedNoSystemctl, "not checked: no systemctl", "",
     "systemctl がないので確認していません", ""},
    {Finding::SkippedNoAnswer, "not checked: systemctl --user does not answer%1", "",
     "systemctl --user が答えないので確認していません%1", ""},
    {Finding::WineFound, "%1", "", "%1", ""},
    {Finding::WineMissing, "no wine on PATH", "as root: apt-get install wine",
     "PATH に wine がありません", "root で apt-get install wine を実行してください"},
    {Finding::Wine32Present, "present (%1)", "", "あります (%1)", ""},
    {Finding::Wine32NotNeeded, "not needed: %1 is no 16- or 32-bit program", "",
     "不要です: %1 は16ビットまたは32ビットのプログラムではありません", ""},
    {Finding::Wine32Missing, "missing: %1 is not there (package wine32:i386)",
     "as root: dpkg --add-architecture i386 && apt-get update && apt-get install wine32:i386",
     "ありません: %1 がありません (パッケージ wine32:i386)",
     "root で dpkg --add-architecture i386 && apt-get update && apt-get install wine32:i386 "
     "を実行してください"},
    {Finding::LocaleFound, "%1 is available", "", "%1 があります", ""},
    {Finding::LocaleMissing, "%1 is missing",
     "as root: install the package locales, enable \"%1 UTF-8\" in /etc/locale.gen, run "
     "locale-gen",
     "%1 がありません",
     "root でパッケージ locales を入れ、/etc/locale.gen の「%1 UTF-8」を有効にして locale-gen "
     "を実行してください"},
    {Finding::PrefixMade, "%1", "", "%1", ""},
    {Finding::PrefixNotMade, "%1 is not made yet", "peliron doctor --fix makes it",
     "%1 はまだ作られていません", "「修正」で作ります"},
    {Finding::CodePage932, "932 with the Japanese locale", "", "日本語ロケールで932です", ""},
    {Finding::CodePageOther,
     "not 932 with the Japanese locale: Wine's cmd echoed \"あ\" as the bytes %1",
     "check that locale -a lists ja_JP.utf8 and that LANGUAGE or WINE settings name no other "
     "code page",
     "日本語ロケールで 932 になりません: Wine の cmd は「あ」をバイト %1 として返しました",
     "locale -a に ja_JP.utf8 があるか、ほかのコードページを指定する設定がないか確かめてください"},
    {Finding::CodePageUnread, "cannot be told: %1", "try: wine cmd /c echo あ",
     "確かめられません: %1", "wine cmd /c echo あ を試してください"},
    {Finding::ProgramFound, "%1 (%2)", "", "%1 (%2)", ""},
    {Finding::ProgramWineOwn, "%1, one of Wine's own programs", "",
     "%1 (Wine に付いているプログラム)", ""},
    {Finding::TerminalMissing, "%1 is not there where Wine looks for it (%2)",
     "install 秀Term in the prefix (for example C:\\HIDETERM) and enter it under 設定 → "
     "通信の基本設定",
     "%1 が見つかりません (%2)",
     "秀Term を Wine の環境に入れ (たとえば C:\\HIDETERM)、設定 → 通信の基本設定 "
     "で指定してください"},
    {Finding::EditorMissing, "%1 is not there where Wine looks for it (%2)",
     "enter an editor under 設定 → 通信の基本設定", "%1 が見つかりません (%2)",
     "設定 → 通信の基本設定 でエディタを指定してください"},
    {Finding::DisplayOpens, "%1 opens", "", "%1 を開けます", ""},
    {Finding::DisplayPrivate,
     "none (%1); connect and patrol can take a private one "
     "(--display private)",
     "", "ありません (%1)。connect と patrol は --display private で専用のディスプレイを使えます",
     ""},
    {Finding::DisplayMissing, "none (%1), and no Xvfb for a private one",
     "start it in a graphical session, or as root: apt-get install xvfb",
     "ありません (%1)。専用のディスプレイのための Xvfb もありません",
     "デスクトップのセッションで起動するか、root で apt-get install xvfb を実行してください"},
    {Finding::FontsFound, "%1; fixed cells: %2", "", "%1。等幅: %2", ""},
    {Finding::FontsNoMono, "no monospaced one among %1",
     "as root: apt-get install fonts-noto-cjk (Noto Sans Mono CJK JP)",
     "%1 の中に等幅のものがありません",
     "root で apt-get install fonts-noto-cjk を実行してください (Noto Sans Mono CJK JP)"},
    {Finding::FontsNone, "none visible to fontconfig (lang ja)",
     "as root: apt-get install fonts-noto-cjk", "fontconfig に見えるものがありません (lang ja)",
     "root で apt-get install fonts-noto-cjk を実行してください"},
    {Finding::FacesMapped, "mapped in the prefix", "", "Wine の環境で対応付けられています", ""},
    {Finding::FacesUnmapped, "not mapped in the prefix: %1",
     "peliron doctor --fix maps them to the installed fonts",
     "Wine の環境で対応付けられていません: %1", "「修正」で入っているフォントに対応付けます"},
    {Finding::FacesUnread, "the prefix's registry cannot be read: %1", "",
     "Wine の環境のレジストリを読めません: %1", ""},
    {Finding::SettingsOk, "%1: readable, writable, by you only", "",
     "%1: 読み書きでき、あなただけが読めます", ""},
    {Finding::SettingsAbsent, "%1: not made yet; the first save makes it, for you only", "",
     "%1: まだありません。最初の保存で、あなただけが読めるファイルとして作られます", ""},
    {Finding::SettingsUnreadable, "%1", "make it a file that you can read, or move it away", "%1",
     "読めるファイルにするか、別の場所に移してください"},
    {Finding::SettingsInvalid, "%1 holds a NUL byte, which no settings file holds",
     "put an earlier version back: peliron-ini history",
     "%1 は NUL を含み、設定ファイルではありません",
     "peliron-ini history で前の版に戻してください"},
    {Finding::SettingsForeign, "%1 belongs to another user (uid %2)",
     "use a prefix of your own (WINEPREFIX), or as root: chown to you",
     "%1 はほかのユーザ (uid %2) のものです",
     "自分の Wine の環境 (WINEPREFIX) を使うか、root で所有者をあなたにしてください"},
    {Finding::SettingsReadOnly, "%1 is read-only: every save is refused", "chmod u+w %1",
     "%1 は読み出し専用で、保存できません", "chmod u+w %1 を実行してください"},
    {Finding::SettingsOpen, "%1 is readable by others (mode %2), and it holds passwords",
     "chmod 600 %1", "%1 はほかのユーザも読めます (モード %2)。パスワードを含みます",
     "chmod 600 %1 を実行してください"},
    {Finding::StateOk, "%1 writable", "", "%1 に書き込めます", ""},
    {Finding::StateNotWritable, "%1 is not writable: %2",
     "make it yours and writable (chmod u+rwx), or set XDG_STATE_HOME", "%1 に書き込めません: %2",
     "自分のもので書き込めるフォルダにするか (chmod u+rwx)、XDG_STATE_HOME を指定してください"},
    {Finding::TimerEnabled, "%1 enabled", "", "%1 は有効です", ""},
    {Finding::TimerDisabled, "%1 installed, not enabled", "systemctl --user enable --now %1",
     "%1 は入っていますが有効ではありません",
     "systemctl --user enable --now %1 を実行してください"},
    {Finding::TimerMissing, "%1 is not installed (%2)",
     "install PELIRON's package, which puts the units in /usr/lib/systemd/user",
     "%1 が入っていません (%2)",
     "PELIRON のパッケージを入れてください (/usr/lib/systemd/user に入ります)"},
};

struct ChangeWords {
    Change change;
    const char* english;
    const char* japanese;
};
// Looked up by change, as the findings are; a change without a row gives an empty text.
constexpr ChangeWords kChanges[] = {
    {Change::MakingPrefix, "making the Wine prefix %1 (about a minute)...",
     "Wine の環境 %1 を作っています (1分ほどかかります)…"},
    {Change::PrefixMade, "made the Wine prefix %1", "Wine の環境 %1 を作りました"},
    {Change::PrefixFailed, "could not make the Wine prefix %1: %2",
     "Wine の環境 %1 を作れませんでした: %2"},
    {Change::FaceMapped, "mapped %1 to %2", "%1 を %2 に対応付けました"},
    {Change::FaceFailed, "could not map %1: %2", "%1 を対応付けられませんでした: %2"},
    {Change::NoFontForFace, "left %1 unmapped: no installed Japanese font of its kind",
     "%1 は対応付けませんでした: その種類の日本語フォントがありません"},
    {Change::RegistryUnread, "the prefix's registry cannot be read: %1",
     "Wine の環境のレジストリを読めません: %1"},
    {Change::CannotMend, "nothing mended: %1", "修正できません: %1"},
};

// One pass over the pattern: inserted text is not scanned again, so a path that contains "%2"
// stays as it is. A percent sign before any other character is copied, and a placeholder may occur
// more than once.
std::string fill(const char* pattern, const std::string& subject, const std::string& detail) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && (p[1] == '1' || p[1] == '2')) {
            out += p[1] == '1' ? subject : detail;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

const FindingWords& wordsOf(Finding f) {
    for (const FindingWords& w : kFindings)
        if (w.finding == f) return w;
    return kFindings[0];
}

Check pass(Topic t, Finding f, std::string subject = {}, std::string detail = {}) {
    return {t, Verdict::Pass, f, std::move(subject), std::move(detail)};
}
Check fail(Topic t, Finding f, std::string subject = {}, std::string detail = {}) {
    return {t, Verdict::Fail, f, std::move(subject), std::move(detail)};
}
// Takes no detail: whatever the wording needs goes into the subject.
Check skipped(Topic t, Finding why, std::string subject = {}) {
    return {t, Verdict::Skipped, why, std::move(subject), {}};
}

std::string currentDirectory() {
    char buffer[4096];
    // getcwd fails when, for example, the directory has been removed; the root then stands in, so
    // the lookup still has an absolute starting point.
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// What is known of the system once, for the checks that build on each other.
struct Context {
    std::string wine;  // the wine on PATH, or empty
    // Set before the first check that runs Wine; while it is false, wineBlocker() holds those
    // checks back.
    bool locale = false;
    WinePrefix prefix{settings::winePrefix()};
    std::string terminal, editor;  // the programs, code page 932, as the settings file has them
    std::string terminalFile;      // the terminal's file as Wine finds it, when one was found
};

// Whether Wine has made the prefix: its drives and its registry. Any Wine program run in a
// prefix without its registry makes it first, so a check runs none there.
bool prefixReady(const WinePrefix& prefix) {
    // The qualifier is needed: the bare name would find this function, which hides the one that
    // takes a directory.
    return launch::prefixReady(prefix.dir());
}

// The program of a command line as it is configured (code page 932).
std::string programOf(const std::string& commandLine) {
    // Quotes around the program are gone after the split: "C:\HIDETERM\HIDETERM.EXE" /x gives the
    // path alone. An empty line gives an empty name, which programCheck() reports as no program
    // set.
    const std::vector<std::string> args = splitCommandLine(commandLine);
    return args.empty() ? std::string() : args[0];
}

// Judges the terminal and the editor alike: a native program is looked for on PATH, a Windows one
// where Wine would look. For the terminal it also leaves the file in the context, which
// wine32Check() needs later.
Check programCheck(Topic topic, const std::string& cp932, Context& c) {
    const Finding missing =
        topic == Topic::Terminal ? Finding::TerminalMissing : Finding::EditorMissing;
    // The configured name is in code page 932, but messages and file lookups here use UTF-8. The
    // test for a Windows program still takes the original bytes, as a trail byte can look like a
    // backslash.
    const std::string shown = settings::cp932ToUtf8Lossy(cp932);
    if (cp932.empty()) return fail(topic, missing, "(none)", "no program set");
    if (!isWindowsProgram(cp932)) {
        const std::string file = onPath(shown);
        // The detail names the place that was searched: PATH here, the prefix's folder for a
        // Windows program.
        if (file.empty()) return fail(topic, missing, shown, "PATH");
        return pass(topic, Finding::ProgramFound, shown, file);
    }
    // An unset variable must become an empty text, as a null pointer cannot be made into a string.
    const char* winePath = std::getenv("WINEPATH");
    const ProgramLookup found =
        findWindowsProgram(shown, c.prefix, currentDirectory(), winePath ? winePath : "");
    if (!found.found) return fail(topic, missing, shown, c.prefix.dir());
    // Found without a file means that Wine brings the program itself. No terminal file is recorded
    // then, so wine32Check() cannot rule out the 32-bit part.
    if (found.file.empty()) return pass(topic, Finding::ProgramWineOwn, shown);
    if (topic == Topic::Terminal) c.terminalFile = found.file;
    return pass(topic, Finding::ProgramFound, shown, found.file);
}

// Decides from the terminal whether 32-bit Wine is needed at all before looking for its loader, so
// a missing loader is no failure on a system that would not use it.
Check wine32Check(const Context& c) {
    if (c.wine.empty()) return skipped(Topic::Wine32, Finding::SkippedNoWine);
    // The file itself decides when one was found.
    if (!c.terminalFile.empty() && !needsWine32(c.terminalFile))
        return pass(Topic::Wine32, Finding::Wine32NotNeeded, c.terminalFile);
    // A native terminal has no file recorded in the context, so it is told by its configured name.
    if (!c.terminal.empty() && !isWindowsProgram(c.terminal))
        return pass(Topic::Wine32, Finding::Wine32NotNeeded,
                    settings::cp932ToUtf8Lossy(c.terminal));
    // Unless its file says otherwise, 秀Term is a 16- or 32-bit program.
    if (std::optional<std::string> loader = missingWine32Loader(c.wine))
        return fail(Topic::Wine32, Finding::Wine32Missing, *loader);
    // Also reached when the terminal was not found: the loader is then still asked for, since the
    // kind of program is unknown.
    return pass(Topic::Wine32, Finding::Wine32Present, c.wine);
}

// Why the checks that run Wine in the prefix cannot run, or nullopt when they can.
std::optional<Check> wineBlocker(Topic topic, const Context& c) {
    // The first obstacle in this order is the one reported. A topic blocked here is skipped, not
    // failed, as the obstacle has its own failing check.
    if (c.wine.empty()) return skipped(topic, Finding::SkippedNoWine);
    if (!c.locale) return skipped(topic, Finding::SkippedNoLocale, std::string(kWineLocale));
    if (!prefixReady(c.prefix)) return skipped(topic, Finding::SkippedNoPrefix);
    return std::nullopt;
}

std::string hexBytes(std::string_view bytes) {
    std::string out;
    // The bytes must be unsigned: a negative char would be widened and printed as more than two
    // digits.
    for (unsigned char c : bytes) {
        // Room for a space, two digits and the closing NUL. The bytes E3 81 82 become "E3 81 82",
        // with no space before the first.
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%s%02X", out.empty() ? "" : " ", c);
        out += buffer;
    }
    return out.empty() ? std::string("(none)") : out;
}

Check codePageCheck(const Context& c) {
    // Running Wine before the prefix exists would make it, and a check is not to change the
    // system.
    if (std::optional<Check> blocked = wineBlocker(Topic::CodePage, c)) return *blocked;
    const Captured echo =
        runCaptured({"wine", "cmd", "/c", "echo", kProbeText}, wineHelperEnvironment(), kCmdLimit);
    // Without a proper end the output proves nothing about the code page, so this is a finding of
    // its own. The three reasons are told apart in order: not started, out of time, then a bad
    // status.
    if (!echo.ok()) {
        const std::string why = !echo.started ? std::string("wine cannot be started")
                                : echo.timedOut
                                    ? std::string("wine cmd did not answer in time")
                                    : "wine cmd ended with status " + std::to_string(echo.status);
        return fail(Topic::CodePage, Finding::CodePageUnread, why);
    }
    // cmd ends its line with CR LF, and only what stands before that is compared. Without a line
    // end, find_first_of gives npos and the whole output is taken.
    const std::string got = echo.out.substr(0, echo.out.find_first_of("\r\n"));
    // The bytes received are shown in hex, since they may not be printable text: a UTF-8 answer
    // would appear as E3 81 82.
    if (got != kProbeIn932) return fail(Topic::CodePage, Finding::CodePageOther, hexBytes(got));
    return pass(Topic::CodePage, Finding::CodePage932);
}

Check displayCheck() {
    const char* display = std::getenv("DISPLAY");
    const std::optional<std::string> problem = displayProblem(display);
    // The pointer is not null here: displayProblem() reports an unset or empty name as a problem.
    if (!problem) return pass(Topic::Display, Finding::DisplayOpens, display);
    // Having Xvfb counts as a pass even without an open display, because a run can take a private
    // one; the reason for the missing display is still told.
    if (!onPath("Xvfb").empty()) return pass(Topic::Display, Finding::DisplayPrivate, *problem);
    return fail(Topic::Display, Finding::DisplayMissing, *problem);
}

Check fontsCheck(const JapaneseFonts& fonts) {
    if (fonts.families.empty()) return fail(Topic::Fonts, Finding::FontsNone);
    // Japanese fonts alone are not enough: a fixed-width one must be among them. The families that
    // were found are listed, so the user sees what is there.
    if (fonts.mono.empty()) return fail(Topic::Fonts, Finding::FontsNoMono, join(fonts.families));
    return pass(Topic::Fonts, Finding::FontsFound, join(fonts.families), fonts.mono);
}

// The face names that the prefix maps to no font.
std::vector<std::string> unmappedFaces(const RegistryKey& replacements) {
    std::vector<std::string> out;
    // A name that has an entry counts as mapped, whatever font the entry gives; mendEnvironment()
    // leaves such entries alone by the same test.
    for (const FaceName& f : japaneseFaceNames())
        if (replacements.find(std::string(f.name)) == nullptr) out.emplace_back(f.name);
    return out;
}

Check faceNamesCheck(const Context& c) {
    if (std::optional<Check> blocked = wineBlocker(Topic::FaceNames, c)) return *blocked;
    const RegistryKey k = queryRegistry(kFontReplacementsKey);
    // An unreadable key is kept apart from an empty one, which would wrongly list every face as
    // unmapped.
    if (!k.read) return fail(Topic::FaceNames, Finding::FacesUnread, k.error);
    const std::vector<std::string> missing = unmappedFaces(k);
    if (!missing.empty()) return fail(Topic::FaceNames, Finding::FacesUnmapped, join(missing));
    return pass(Topic::FaceNames, Finding::FacesMapped);
}

std::string modeText(mode_t mode) {
    char buffer[8];
    // The file type bits are masked off, leaving at most four octal digits: 0100644 is shown as
    // 0644.
    std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
    return buffer;
}

// The tests run from the gravest to the mildest state, and the first that applies is the one
// reported. A file with two problems therefore shows the second only once the first is mended.
Check settingsCheck(settings::Store& store) {
    const Topic t = Topic::SettingsFile;
    const std::string& path = store.path();
    struct stat st;
    // A missing file passes, as the first save makes it. Other errors of stat are left to the read
    // test that follows.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return pass(t, Finding::SettingsAbsent, path);
    if (settings::Status s = store.readStatus(); !s)
        return fail(t, Finding::SettingsUnreadable, s.message());
    // Root too: Wine runs in no prefix that is not the user's own, so 秀Term would not start.
    if (st.st_uid != ::geteuid())
        return fail(t, Finding::SettingsForeign, path, std::to_string(st.st_uid));
    // Both tests are needed: access() grants root writing whatever the mode says, while the mode
    // alone tells nothing of a read-only file system.
    if ((st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0)
        return fail(t, Finding::SettingsReadOnly, path);
    // Any permission for the group or others counts, not reading alone: 0640 and 0602 both fail,
    // 0600 and 0700 pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(t, Finding::SettingsOpen, path, modeText(st.st_mode));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search goes over the raw bytes of the whole file, so a NUL after the last line is found
    // too.
    if (bytes.find('\0') != std::string::npos) return fail(t, Finding::SettingsInvalid, path);
    return pass(t, Finding::SettingsOk, path);
}

// A folder that PELIRON makes when it first writes there: writable when it exists as a folder
// we may write, or when the nearest folder above it that exists is one.
std::string notWritable(const std::string& dir) {
    // Climbs from the wanted folder towards the root until something exists. With
    // /home/u/state/history and only /home/u there, it tries three paths and judges /home/u. The
    // result is empty for writable, otherwise the reason with the path it concerns.
    std::string at = dir;
    while (true) {
        struct stat st;
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return at + " is no folder";
            // Making an entry in a folder takes both the write and the search permission.
            if (::access(at.c_str(), W_OK | X_OK) != 0) return at + ": " + std::strerror(errno);
            return {};
        }
        // Only a missing name is a reason to go up. A plain file in the middle of the path gives
        // ENOTDIR, and that is reported here.
        if (errno != ENOENT) return at + ": " + std::strerror(errno);
        const std::size_t slash = at.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return {};
        at = at.substr(0, slash);
    }
}

Check stateCheck() {
    const std::string state = settings::stateDirectory();
    // The parent comes first, so trouble with the state folder is reported for that folder and not
    // for its subfolder.
    std::vector<std::string> folders{state, state + "/history"};
    for (const std::string& dir : folders)
        if (std::string why = notWritable(dir); !why.empty())
            return fail(Topic::StateFolders, Finding::StateNotWritable, dir, why);
    return pass(Topic::StateFolders, Finding::StateOk, join(folders));
}

Check scheduleCheck() {
    // ok() is not asked, because is-enabled ends with a non-zero status for a disabled unit; the
    // word it prints decides. The empty environment list means that systemctl gets this process's
    // own variables.
    const Captured c =
        runCaptured({"systemctl", "--user", "is-enabled", kTimer}, {}, kSystemctlLimit);
    if (!c.started) return skipped(Topic::Schedule, Finding::SkippedNoSystemctl);
    // A systemctl that hangs says nothing about the timer, so the topic is skipped.
    if (c.timedOut) return skipped(Topic::Schedule, Finding::SkippedNoAnswer);
    std::string state = c.out.substr(0, c.out.find('\n'));
    // States in which the unit is hooked up count as enabled; the next group is installed but will
    // not start by itself.
    if (state == "enabled" || state == "enabled-runtime" || state == "linked" || state == "alias")
        return pass(Topic::Schedule, Finding::TimerEnabled, kTimer);
    if (state == "disabled" || state == "indirect" || state == "static" || state == "masked")
        return fail(Topic::Schedule, Finding::TimerDisabled, kTimer);
    const std::string said = c.err.substr(0, c.err.find('\n'));
    // A unit that is not there shows either as a word on stdout or as an error on stderr, so both
    // are looked at.
    if (state == "not-found" || said.find("No such file") != std::string::npos)
        return fail(Topic::Schedule, Finding::TimerMissing, kTimer, "systemctl --user");
    // Anything else, such as a session without a user manager, leaves the question open. The first
    // error line is added after a colon, or nothing when there is none.
    return skipped(Topic::Schedule, Finding::SkippedNoAnswer, said.empty() ? "" : ": " + said);
}

}  // namespace

// Runs the checks in the order in which they are listed. It can take a while: the code page and
// face name checks start Wine, and the schedule check starts systemctl.
std::vector<Check> checkEnvironment() {
    Context c;
    std::vector<Check> out;
    c.wine = onPath("wine");
    out.push_back(c.wine.empty() ? fail(Topic::Wine, Finding::WineMissing)
                                 : pass(Topic::Wine, Finding::WineFound, c.wine));
    const std::size_t wine32At = out.size();
    // Holds the second place in the list. The position is kept as an index, since a reference
    // would not outlive the vector's growth.
    out.push_back(skipped(Topic::Wine32, Finding::SkippedNoWine));  // once the terminal is known
    // Must be known before codePageCheck(), which would otherwise skip for want of a locale.
    c.locale = wineLocaleAvailable();
    const std::string locale(kWineLocale);
    out.push_back(c.locale ? pass(Topic::Locale, Finding::LocaleFound, locale)
                           : fail(Topic::Locale, Finding::LocaleMissing, locale));
    out.push_back(prefixReady(c.prefix)
                      ? pass(Topic::Prefix, Finding::PrefixMade, c.prefix.dir())
                      : fail(Topic::Prefix, Finding::PrefixNotMade, c.prefix.dir()));
    out.push_back(codePageCheck(c));

    settings::Store store(settings::settingsFilePath());
    {
        // Both commands come from one reading of the file, and the braces end the transaction
        // before settingsCheck() uses the same store.
        const settings::Transaction file = store.transaction();
        c.terminal = programOf(file.getString(settings::kProgramSection, key::HideTerm,
                                              kDefaultTerminal, settings::kCommandCapacity));
        c.editor = programOf(file.getString(settings::kProgramSection, key::Editor, kDefaultEditor,
                                            settings::kCommandCapacity));
    }
    // Has to come before wine32Check(), which reads the terminal file that this call records.
    out.push_back(programCheck(Topic::Terminal, c.terminal, c));
    out.push_back(programCheck(Topic::Editor, c.editor, c));
    out[wine32At] = wine32Check(c);
    out.push_back(displayCheck());
    out.push_back(fontsCheck(japaneseFonts()));
    out.push_back(faceNamesCheck(c));
    out.push_back(settingsCheck(store));
    out.push_back(stateCheck());
    out.push_back(scheduleCheck());
    return out;
}

// The kinds of failed start that have a topic among the checks above, so that a report from
// checkEnvironment() can explain them. A new kind is not covered until it is added here.
bool environmentCheckCovers(StartFailure kind) {
    return kind == StartFailure::NotFound || kind == StartFailure::NoWine ||
           kind == StartFailure::NoWine32 || kind == StartFailure::NoWineLocale;
}

bool allPassed(const std::vector<Check>& checks) {
    for (const Check& c : checks)
        if (c.verdict == Verdict::Fail) return false;
    return true;
}

std::string topicName(Topic topic, Language language) {
    for (const TopicWords& w : kTopics)
        if (w.topic == topic) return language == Language::Japanese ? w.japanese : w.english;
    return {};
}

std::string findingText(const Check& check, Language language) {
    const FindingWords& w = wordsOf(check.finding);
    return fill(language == Language::Japanese ? w.japanese : w.english, check.subject,
                check.detail);
}

std::string fixText(const Check& check, Language language) {
    // Advice goes with failures only. It can be empty even then: an unreadable registry has no fix
    // in the table.
    if (check.verdict != Verdict::Fail) return {};
    const FindingWords& w = wordsOf(check.finding);
    return fill(language == Language::Japanese ? w.japaneseFix : w.englishFix, check.subject,
                check.detail);
}

bool Step::failed() const {
    // A face left without a font counts as failed, although the run goes on after it. The
    // announcement MakingPrefix is neither failed nor a change.
    return change == Change::PrefixFailed || change == Change::FaceFailed ||
           change == Change::NoFontForFace || change == Change::RegistryUnread ||
           change == Change::CannotMend;
}

bool Step::changed() const {
    return change == Change::PrefixMade || change == Change::FaceMapped;
}

std::string stepText(const Step& step, Language language) {
    for (const ChangeWords& w : kChanges)
        if (w.change == step.change)
            return fill(language == Language::Japanese ? w.japanese : w.english, step.subject,
                        step.detail);
    return {};
}

// Each stage needs the one before it: Wine and the locale, then the prefix, then its registry.
// Trouble there ends the run with the steps so far, while trouble with a single face name only
// moves on to the next. The result is empty when nothing needed mending.
std::vector<Step> mendEnvironment(const std::function<void(const Step&)>& progress) {
    std::vector<Step> steps;
    // Every step goes to the listener, if there is one, before it is moved into the result. The
    // notice that the prefix is being made is not kept, as the step after it tells the outcome.
    const auto say = [&](Step s) {
        if (progress) progress(s);
        if (s.change != Change::MakingPrefix) steps.push_back(std::move(s));
    };
    Context c;
    c.wine = onPath("wine");
    c.locale = wineLocaleAvailable();
    if (c.wine.empty()) {
        say({Change::CannotMend, "no wine on PATH", {}});
        return steps;
    }
    // Without the locale Wine makes the prefix in another code page and `reg` loses the
    // Japanese names.
    if (!c.locale) {
        say({Change::CannotMend, "no " + std::string(kWineLocale) + " locale", {}});
        return steps;
    }
    // An existing prefix is left as it is, so a second run goes straight to the face names.
    if (!prefixReady(c.prefix)) {
        say({Change::MakingPrefix, c.prefix.dir(), {}});
        // Made as a run makes it before its first net: one way for both.
        if (const std::string why = makePrefix(c.prefix.dir(), kPrefixLimit); !why.empty()) {
            say({Change::PrefixFailed, c.prefix.dir(), why});
            return steps;
        }
        say({Change::PrefixMade, c.prefix.dir(), {}});
    }
    const RegistryKey k = queryRegistry(kFontReplacementsKey);
    // Without this reading there is no telling which names are already mapped, so none is written.
    if (!k.read) {
        say({Change::RegistryUnread, k.error, {}});
        return steps;
    }
    // Asked once for all faces; family below refers into this object, which must outlive the loop.
    const JapaneseFonts fonts = japaneseFonts();
    for (const FaceName& f : japaneseFaceNames()) {
        const std::string name(f.name);
        if (k.find(name) != nullptr) continue;  // the user's or an earlier run's: it stays
        const std::string& family = fonts.forRole(f.role);
        // No font of another kind is put in its place: the name stays unmapped, and the step says
        // so.
        if (family.empty()) {
            say({Change::NoFontForFace, name, {}});
            continue;
        }
        // reg can only overwrite (without /f it asks, and asks again for ever): a value that
        // another writer set since the first reading is looked for once more just before.
        const RegistryKey now = queryRegistry(kFontReplacementsKey);
        // Overwriting blindly is ruled out, so an unreadable key fails this face and leaves its
        // value alone.
        if (!now.read) {
            say({Change::FaceFailed, name, now.error});
            continue;
        }
        // Someone else has set the value in the meantime; it stays, and no step is reported for
        // it.
        if (now.find(name) != nullptr) continue;
        // The result is the error text, empty on success.
        const std::string error = setRegistryString(kFontReplacementsKey, name, family);
        if (error.empty()) {
            say({Change::FaceMapped, name, family});
        } else {
            say({Change::FaceFailed, name, error});
        }
    }
    return steps;
}

}  // namespace peliron::launch
