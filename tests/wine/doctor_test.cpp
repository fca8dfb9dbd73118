// peliron doctor against real Wine: in the run's prefix, as a fresh prefix has it, a Win32
// program that asks for "ＭＳ ゴシック" at default pitch, as Japanese terminals do, gets a
// proportional font and the check says so; after --fix it gets a font of fixed cells, the
// user's own mapping stays, and a second --fix changes nothing.
#include <gtest/gtest.h>

#include "launch/fonts.h"
#include "launch/wineregistry.h"
#include "tests/cli/cli_support.h"
#include "tests/wine/wine_support.h"

namespace peliron::wine {
namespace {

using test::Result;
using test::Sandbox;

const std::string kKey = launch::kFontReplacementsKey;
const std::vector<std::string> kJapanese{"LC_ALL=ja_JP.UTF-8"};

// What the font probe got.
struct Probe {
    std::string face;
    int narrow = -1, wide = -1;
    bool cells = false;
};

class WineDoctor : public ::testing::Test {
  protected:
    WineDoctor() : folder_("T_DOCTOR") {
        folder_.install("fontprobe.exe", "FONTPROBE.EXE");
        box_.usePrefix(kPrefix);
        box_.setEnv("WINEDEBUG=-all");
        box_.setEnv("WINEDLLOVERRIDES=mscoree,mshtml=");
    }
    ~WineDoctor() override {
        // The next run finds the prefix as Wine made it.
        runWine({"reg", "delete", kKey, "/f"}, kJapanese);
    }

    Probe probe() const {
        fs::remove(folder_.dir() / "FONT.LOG");
        EXPECT_EQ(runWine({folder_.windows("FONTPROBE.EXE")}, kJapanese), 0);
        Probe p;
        const auto lines = waitForLines(folder_.dir() / "FONT.LOG", std::chrono::seconds(5));
        if (!lines) {
            ADD_FAILURE() << "the font probe wrote no record";
            return p;
        }
        for (const std::string& line : *lines) {
            const std::string key = line.substr(0, line.find(' '));
            const std::string value = line.substr(line.find(' ') + 1);
            if (key == "face") p.face = unhex(value);
            if (key == "narrow") p.narrow = std::stoi(value);
            if (key == "wide") p.wide = std::stoi(value);
            if (key == "cells") p.cells = value == "1";
        }
        return p;
    }

    // The values of the key, "name=data" a line, as Wine's reg lists them.
    static std::string replacements() {
        const launch::RegistryKey k = launch::queryRegistry(kKey);
        EXPECT_TRUE(k.read) << k.error;
        std::string out;
        for (const launch::RegistryValue& v : k.values) out += v.name + "=" + v.data + "\n";
        return out;
    }

    static std::string lineOf(const std::string& out, const std::string& start) {
        for (const std::string& line : test::lines(out))
            if (line.rfind(start, 0) == 0) return line;
        return {};
    }

    WineEnvironment wine_;
    PrefixFolder folder_;
    Sandbox box_;
};

TEST_F(WineDoctor, FixGivesTheTerminalFaceFixedCellsKeepsTheUsersEntryAndIsDoneOnce) {
    const launch::JapaneseFonts fonts = launch::japaneseFonts();
    ASSERT_FALSE(fonts.mono.empty()) << "the tests need fonts-noto-cjk";
    // As Wine makes a prefix, but for one name that the user mapped by hand.
    runWine({"reg", "delete", kKey, "/f"}, kJapanese);
    ASSERT_EQ(
        runWine({"reg", "add", kKey, "/v", "MS Mincho", "/t", "REG_SZ", "/d", "My Serif", "/f"},
                kJapanese),
        0);

    const Probe before = probe();
    EXPECT_FALSE(before.cells) << before.face << " " << before.narrow << " " << before.wide;
    const Result checked = box_.run({"doctor"});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(
        lineOf(checked.out, "✗ Japanese face names: "),
        "✗ Japanese face names: not mapped in the prefix: ＭＳ ゴシック, MS Gothic, "
        "ＭＳ Ｐゴシック, MS PGothic, MS UI Gothic, ＭＳ 明朝, ＭＳ Ｐ明朝, MS PMincho — fix: "
        "peliron doctor --fix maps them to the installed fonts")
        << checked.out;
    EXPECT_EQ(lineOf(checked.out, "✓ code page: "), "✓ code page: 932 with the Japanese locale")
        << checked.out;

    const Result fixed =
        box_.finish(box_.spawn({"doctor", "--fix"}), "run", std::chrono::seconds(200));
    EXPECT_NE(fixed.out.find("changed: mapped ＭＳ ゴシック to " + fonts.mono + "\n"),
              std::string::npos)
        << fixed.out << fixed.err;
    EXPECT_EQ(lineOf(fixed.out, "✓ Japanese face names: "),
              "✓ Japanese face names: mapped in the prefix")
        << fixed.out;
    const Probe after = probe();
    EXPECT_TRUE(after.cells) << after.face << " " << after.narrow << " " << after.wide;
    EXPECT_GT(after.narrow, 0);
    EXPECT_EQ(after.wide, 2 * after.narrow);

    const std::string once = replacements();
    EXPECT_NE(once.find("MS Mincho=My Serif\n"), std::string::npos) << once;
    EXPECT_NE(once.find("ＭＳ ゴシック=" + fonts.mono + "\n"), std::string::npos) << once;
    const Result again =
        box_.finish(box_.spawn({"doctor", "--fix"}), "run", std::chrono::seconds(200));
    EXPECT_EQ(again.out.rfind("nothing changed\n", 0), 0u) << again.out;
    EXPECT_EQ(replacements(), once);
}

}  // namespace
}  // namespace peliron::wine
