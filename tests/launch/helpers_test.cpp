// The helpers of the environment checks: a helper program run to its end with its output kept
// (or ended at its time limit), what Wine's `reg query` prints read back into values, and the
// Japanese fonts told apart by whether they lay text out in cells.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "launch/capture.h"
#include "launch/envcheck.h"
#include "launch/fonts.h"
#include "launch/wineregistry.h"
#include "tests/launch/start_support.h"
#include "tests/settings/test_support.h"

namespace peliron::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exit status 3 makes ok() false although the helper started and ended in time, so a caller that
// needs to tell a failed helper from one that never ran must look at started and status.
TEST(RunCaptured, KeepsWhatTheHelperWroteAndItsStatus) {
    // The shell's printf turns the two characters \n into a line break and adds none at the end,
    // so out is exactly "a\nb", while the line redirected with >&2 must reach err alone.
    const Captured c = runCaptured({"sh", "-c", "printf 'a\\nb'; echo err >&2; exit 3"}, {}, 20s);
    EXPECT_TRUE(c.started);
    EXPECT_FALSE(c.timedOut);
    EXPECT_EQ(c.status, 3);
    EXPECT_EQ(c.out, "a\nb");
    EXPECT_EQ(c.err, "err\n");
    EXPECT_FALSE(c.ok());
}

TEST(RunCaptured, TheEnvironmentGivenIsTheHelpersWhole) {
    // HOME is not in the list given, so it expands to nothing and the line is "this-"; a list
    // merely added to the test's own environment would let HOME through. The shell is named by its
    // full path because the list holds no PATH either.
    const Captured c = runCaptured({"/bin/sh", "-c", "echo \"$ONLY-$HOME\""}, {"ONLY=this"}, 20s);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.out, "this-\n");
}

TEST(RunCaptured, AHelperPastItsLimitIsEndedAndAMissingOneIsNotStarted) {
    const auto begun = std::chrono::steady_clock::now();
    const Captured slow = runCaptured({"sleep", "30"}, {}, 300ms);
    EXPECT_TRUE(slow.started);
    EXPECT_TRUE(slow.timedOut);
    // The bound lies below the 30 s of the sleep, so passing it shows that the helper was cut off
    // and did not end by itself, with ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
    const Captured none = runCaptured({"no-such-helper-here"}, {}, 20s);
    EXPECT_FALSE(none.started);
}

TEST(RunCaptured, WhatTheHelperLeftRunningWithItsOutputIsNotWaitedFor) {
    // As wine leaves wineserver with the descriptors it was started with.
    const auto begun = std::chrono::steady_clock::now();
    // The sleep in the background inherits the shell's output and holds it open for 30 s. Waiting
    // for the end of the output instead of the end of the shell would last until the 20 s limit,
    // so the 10 s bound below tells the two apart.
    const Captured c = runCaptured({"sh", "-c", "echo done; sleep 30 & exit 0"}, {}, 20s);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.out, "done\n");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
}

// Columns are four blanks apart in these texts, so the single blanks inside "MS Gothic" belong to
// the name. A second line that starts at the margin is the next key and ends the reading.
TEST(ParseRegQuery, ReadsTheValuesOfTheFirstKeyOnly) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> values;  // "name|type|data"
    } cases[] = {
        {"names with blanks, Japanese",
         "\r\nHKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements\r\n"
         "    MS Gothic    REG_SZ    Noto Sans Mono CJK JP\r\n"
         "    ＭＳ Ｐゴシック    REG_SZ    Noto Sans CJK JP\r\n\r\n",
         {"MS Gothic|REG_SZ|Noto Sans Mono CJK JP", "ＭＳ Ｐゴシック|REG_SZ|Noto Sans CJK JP"}},
        {"the default value and an empty one",
         "\r\nHKEY_X\r\n    (Default)    REG_SZ    d\r\n    E    REG_SZ\r\n\r\n",
         {"|REG_SZ|d", "E|REG_SZ|"}},
        {"a subkey's values are not the key's",
         "\r\nHKEY_X\r\n    A    REG_DWORD    0x1\r\n\r\nHKEY_X\\Sub\r\n    B    REG_SZ    b\r\n",
         {"A|REG_DWORD|0x1"}},
        {"a key without values", "\r\nHKEY_X\r\n\r\nHKEY_X\\Sub\r\n", {}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // Joining the three fields makes empty ones visible: (Default) comes back with an empty
        // name as "|REG_SZ|d", and a value without data as "E|REG_SZ|".
        for (const RegistryValue& v : parseRegQuery(c.text))
            got.push_back(v.name + "|" + v.type + "|" + v.data);
        EXPECT_EQ(got, c.values) << c.what;
    }
}

TEST(CheckWords, EveryFindingAndPartHasItsOwnWordsInBothLanguages) {
    // A finding without words of its own would get the first finding's.
    const Check first{Topic::Wine, Verdict::Fail, static_cast<Finding>(0), "S", "D"};
    const std::string firstWords = findingText(first, Language::English);
    // The loop runs from 0 to this finding, so one added to the enum after it stays untested until
    // this line names the new last one.
    const int last = static_cast<int>(Finding::TimerMissing);
    for (int f = 0; f <= last; ++f) {
        // Everything but the finding equals the first check, so a difference in the text can only
        // come from the finding.
        const Check c{Topic::Wine, Verdict::Fail, static_cast<Finding>(f), "S", "D"};
        const std::string en = findingText(c, Language::English);
        EXPECT_FALSE(en.empty()) << f;
        EXPECT_FALSE(findingText(c, Language::Japanese).empty()) << f;
        if (f != 0) {
            EXPECT_NE(en, firstWords) << f;
        }
    }
    std::set<std::string> topics;
    for (int t = 0; t <= static_cast<int>(Topic::Schedule); ++t) {
        EXPECT_FALSE(topicName(static_cast<Topic>(t), Language::Japanese).empty()) << t;
        // insert() reports false for a name already in the set, so two topics with the same
        // English name fail here.
        EXPECT_TRUE(topics.insert(topicName(static_cast<Topic>(t), Language::English)).second);
    }
    // A passed check has nothing to fix.
    EXPECT_EQ(
        fixText({Topic::Wine, Verdict::Pass, Finding::WineMissing, "", ""}, Language::English), "");
}

// The system's rules (the aliases of monospace, sans-serif and serif by language), without its
// font folders.
constexpr const char* kRules =
    "<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>"
    "<selectfont><rejectfont><glob>/usr/share/fonts/*</glob></rejectfont></selectfont>";

class FontsSeen : public ::testing::Test {
  protected:
    // Fontconfig sees only these font files (links to them outside the system's folders).
    void only(const std::vector<std::string>& files) {
        const std::string fonts = dir_ / "fonts";
        fs::create_directories(fonts);
        for (const std::string& f : files) {
            // GTEST_SKIP returns from this function only, so a test that passes files must ask
            // IsSkipped() afterwards and return itself.
            if (!fs::exists(f)) GTEST_SKIP() << f << " is not installed (fonts-noto-cjk)";
            // The reject rule in kRules goes by path: the link lies in the test's own folder and
            // is accepted, though its target is under /usr/share/fonts.
            fs::create_symlink(f, fs::path(fonts) / fs::path(f).filename());
        }
        test::writeFile(dir_ / "fonts.conf", "<?xml version=\"1.0\"?><fontconfig><dir>" + fonts +
                                                 "</dir><cachedir>" + (dir_ / "cache") +
                                                 "</cachedir>" + kRules + "</fontconfig>\n");
        config_.emplace("FONTCONFIG_FILE", (dir_ / "fonts.conf").c_str());
    }
    settings::testing::TempDir dir_;
    // Empty until only() has written the file it names. Declared after dir_, it is destroyed
    // before the folder goes.
    std::optional<settings::testing::EnvVar> config_;
};

constexpr const char* kSans = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kSerif = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";

// The sans collection carries the monospaced family beside the proportional one, so these two
// files are enough for all three roles.
TEST_F(FontsSeen, TheMonospacedJapaneseCutIsTheOneThatFillsCells) {
    only({kSans, kSerif});
    if (IsSkipped()) return;
    const JapaneseFonts f = japaneseFonts();
    EXPECT_EQ(f.mono, "Noto Sans Mono CJK JP");
    EXPECT_EQ(f.forRole(FontRole::Mono), f.mono);
    // Fontconfig's own choice in Japanese; proportional, so no cells.
    EXPECT_EQ(f.sans, "Noto Sans CJK JP");
    EXPECT_EQ(f.serif, "Noto Serif CJK JP");
}

TEST_F(FontsSeen, WithoutAMonospacedFaceNoneIsChosenForCells) {
    only({kSerif});
    if (IsSkipped()) return;
    const JapaneseFonts f = japaneseFonts();
    // Japanese families are found, so the empty mono below means that none of them fits cells, not
    // that there are no fonts.
    EXPECT_FALSE(f.families.empty());
    EXPECT_EQ(f.mono, "");
    EXPECT_EQ(f.serif, "Noto Serif CJK JP");
}

TEST_F(FontsSeen, WithoutJapaneseFontsThereIsNoFamily) {
    // With no files there is nothing to skip for, and fontconfig gets an empty folder; the roles
    // must then stay empty rather than name a substitute.
    only({});
    const JapaneseFonts f = japaneseFonts();
    EXPECT_TRUE(f.families.empty());
    EXPECT_EQ(f.mono, "");
    EXPECT_EQ(f.sans, "");
}

}  // namespace
}  // namespace peliron::launch
