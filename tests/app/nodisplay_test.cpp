// The window program where no display can be opened: one line that says so and how to get
// one, status 2, and nothing written; never Qt's abort with its advice to reinstall.
#include <QProcess>
#include <QProcessEnvironment>

#include "app_support.h"

namespace peliron::test {
namespace {

struct NoDisplay {
    const char* name;
    const char* display;  // nullptr: DISPLAY unset
    const char* said;     // a part of the line
};

class NoDisplayTest : public ::testing::TestWithParam<NoDisplay> {};

TEST_P(NoDisplayTest, TheWindowProgramSaysItInOneLineAndEndsWithTwo) {
    const NoDisplay& c = GetParam();
    TempDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home.path()));
    env.insert("WINEPREFIX", QString::fromStdString((home / "wine")));
    env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state")));
    env.remove("WAYLAND_DISPLAY");
    env.remove("DISPLAY");
    if (c.display) env.insert("DISPLAY", c.display);

    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PELIRON_EXE), {});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(p.waitForFinished(30000));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by a signal: " << err;
    EXPECT_EQ(p.exitCode(), 2) << err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line: " << err;
    EXPECT_EQ(err.rfind("peliron: the window needs a display", 0), 0u) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_NE(err.find("xvfb-run"), std::string::npos) << err;
    EXPECT_EQ(err.find("einstall"), std::string::npos) << err;
    EXPECT_FALSE(fileExists((home / "wine/drive_c/windows/PELIRON.INI")));
}

const NoDisplay kNoDisplays[] = {
    {"Unset", nullptr, "DISPLAY is not set"},
    // No X server listens on a display of that number.
    {"NoServerThere", ":64999", ":64999"},
};

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest, ::testing::ValuesIn(kNoDisplays),
                         [](const auto& info) { return std::string(info.param.name); });

// An argument that neither the command line nor Qt takes refuses the window program with the
// usage, before anything is written; Qt's own options pass.
TEST(WindowArguments, AnArgumentThatQtDoesNotTakeIsAUsageError) {
    struct Case {
        QStringList args;
        const char* said;
    } cases[] = {
        {{"-bogus"}, "unknown option -bogus"},
        {{"-style", "Fusion", "--nets"}, "unknown option --nets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        TempDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString(home.path()));
        env.insert("WINEPREFIX", QString::fromStdString((home / "wine")));
        env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state")));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run")));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PELIRON_EXE), c.args);
        ASSERT_TRUE(p.waitForStarted(5000));
        ASSERT_TRUE(p.waitForFinished(30000));
        const std::string err = p.readAllStandardError().toStdString();
        EXPECT_EQ(p.exitCode(), 64) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_NE(err.find("usage: peliron"), std::string::npos) << err;
        EXPECT_FALSE(fileExists((home / "wine/drive_c/windows/PELIRON.INI")));
    }
}

}  // namespace
}  // namespace peliron::test
