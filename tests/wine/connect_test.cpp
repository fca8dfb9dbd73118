// The connect from the dialog under real Wine: the stand-in for 秀Term records its code page,
// its show state, its command line and its arguments. Whatever the desktop's locale, the net
// name arrives as the Shift-JIS bytes in the settings file, as exactly one argument, and the
// program runs in code page 932.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <string>
#include <vector>

#include "kit/window.h"
#include "launch/cmdline.h"
#include "settings/profile.h"
#include "tests/support/connect_run.h"
#include "tests/support/support.h"
#include "wine_support.h"

namespace peliron::wine {
namespace {

using settings::testing::EnvVar;
using test::sjis;

constexpr int kQuitItem = 258, kIconItem = 259;

// The desktop locales of the cases: LC_ALL as the session has it (nullptr: unset) and LANG.
struct Locale {
    const char* name;
    const char* lcAll;
    const char* lang;
};
void PrintTo(const Locale& l, std::ostream* os) {
    *os << l.name;
}
constexpr Locale kLocales[] = {
    {"CUtf8", nullptr, "C.UTF-8"},
    {"CUtf8Everywhere", "C.UTF-8", "C.UTF-8"},
    {"Japanese", "ja_JP.UTF-8", "ja_JP.UTF-8"},
};

class WineConnect : public test::SettingsFixture, public ::testing::WithParamInterface<Locale> {
  protected:
    WineConnect()
        : folder_("T_CONNECT_" + std::string(GetParam().name)),
          lcAll_("LC_ALL", GetParam().lcAll),
          lang_("LANG", GetParam().lang) {
        owner_.attr.menu = 1;
        owner_.create();
        folder_.install("terminal.exe", "HIDETERM.EXE");
    }

    WineEnvironment wine_;
    PrefixFolder folder_;
    EnvVar lcAll_;
    EnvVar lang_;
    kit::Window owner_{nullptr, "PELIRON"};
};

TEST_P(WineConnect, TheNetNameArrivesWholeInCodePage932AsOneArgument) {
    // Names with blanks, quotes, backslashes and Shift-JIS, also with 0x5C as a trail byte (表,
    // ソ), and the longest a net name can be; each started shown or as an icon, with the quit
    // option on or off.
    const struct {
        std::string name;  // UTF-8
        bool icon;
        bool quit;
    } cases[] = {
        {"two words", false, false},
        {"say \"hi\" \"", true, true},
        {"back\\slash\\ \\\"x\\\\", false, true},
        {"さくらネット", true, false},
        {"表ソ十 能\\", false, false},
        {"  both ends  ", true, true},
        {std::string(20, 'n') + "みなとＢＢＳ表示" + std::string(14, 'x'), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = sjis(c.name);
        ASSERT_LE(name.size(), 50u);
        std::filesystem::remove(folder_.dir() / "START.LOG");
        writeIni("[PELIRON]\r\nHideTerm=" + folder_.windows("HIDETERM.EXE") +
                 "\r\n[Entry]\r\n1=" + settings::encodeValue(name) + "\r\n");
        const app::ConnectOutcome out = test::runConnect(owner_, store_, 1, [&](QWidget* dlg) {
            static_cast<QAbstractButton*>(test::itemOf(dlg, kQuitItem))->setChecked(c.quit);
            static_cast<QAbstractButton*>(test::itemOf(dlg, kIconItem))->setChecked(c.icon);
        });
        ASSERT_TRUE(out.started) << (messages_.empty() ? "" : messages_[0].text.toStdString());
        EXPECT_EQ(out.quit, c.quit);
        const std::optional<StartRecord> r = waitForStart(folder_.dir());
        ASSERT_TRUE(r) << "the stand-in did not run";
        EXPECT_EQ(r->acp, 932u) << "the program did not run in the Japanese code page";
        ASSERT_EQ(r->args.size(), 2u);
        EXPECT_EQ(settings::testing::escaped(r->args[1]), settings::testing::escaped(name));
        // The command line itself gives the same arguments by the Windows rules.
        EXPECT_EQ(launch::splitCommandLine(r->commandLine), r->args)
            << settings::testing::escaped(r->commandLine);
        if (c.icon) {
            EXPECT_EQ(r->show, 2) << "not started as an icon";
        } else {
            EXPECT_NE(r->show, 2) << "started as an icon";
            EXPECT_NE(r->show, 0) << "started hidden";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, WineConnect, ::testing::ValuesIn(kLocales),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace peliron::wine
