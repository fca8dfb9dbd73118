// The real program in two processes: a second start on the same display raises the first and
// ends with 0, touching nothing; the first ends in order on the signals a session ends it with
// and then writes its placement.
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <atomic>
#include <filesystem>

#include "app_support.h"
#include "kit/singleinstance.h"

namespace peliron::test {
namespace {

namespace fs = std::filesystem;

// Runs the built program as child processes and judges it by its exit status, its listening socket
// and the settings file it leaves. The fixture gives each test a temporary home, a Wine prefix in
// it and a display name of its own, all handed to the children through env_. key() works out the
// socket name for that same display, and startFirst() polls it until the first process answers. A
// test then starts second_ or goes straight to endFirst(), which needs a running first process.
// The placement is looked for in the file only after endFirst(), because the program writes it as
// it ends.
class TwoProcesses : public ::testing::Test {
  protected:
    TwoProcesses() : wine_((home_ / "wine")), ini_(wine_ + "/drive_c/windows/PELIRON.INI") {
        static std::atomic<int> serial{0};
        // The process id keeps test programs that run side by side apart, and the serial keeps the
        // fixtures within one program apart: the third fixture of process 4711 gets
        // ":peliron-test-4711-3".
        display_ = QStringLiteral(":peliron-test-%1-%2").arg(::getpid()).arg(++serial);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.insert("HOME", QString::fromStdString(home_.path()));
        env_.insert("WINEPREFIX", QString::fromStdString(wine_));
        env_.insert("DISPLAY", display_);
        // The environment is copied from the session, so a Wayland session's variable has to be
        // taken out; key() unsets it too, and both sides then work out the key under the same
        // conditions.
        env_.remove("WAYLAND_DISPLAY");
        env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(home_.path()));
    }
    ~TwoProcesses() override {
        // A test that stops at a failed assertion can leave children running, so they are killed
        // and waited for here, while the temporary home still exists.
        for (QProcess* p : {&first_, &second_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    // The name the program listens on for this display.
    QString key() const {
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
        qputenv("DISPLAY", display_.toUtf8());
        qunsetenv("WAYLAND_DISPLAY");
        const QString k = kit::SingleInstance::defaultKey(QString::fromStdString(ini_));
        qputenv("DISPLAY", display);
        // A null value means that the variable was not set; it then stays unset instead of coming
        // back as an empty one.
        if (!wayland.isNull()) qputenv("WAYLAND_DISPLAY", wayland);
        return k;
    }

    void start(QProcess& p) {
        p.setProcessEnvironment(env_);
        p.setProgram(QStringLiteral(PELIRON_EXE));
        p.start();
        // A fatal assertion leaves only this helper, and the caller goes on. After a failed start,
        // startFirst() finds no running process, skips its loop and fails on its own assertion.
        ASSERT_TRUE(p.waitForStarted(5000));
    }

    // Starts the first instance and waits until it answers on its socket.
    void startFirst() {
        start(first_);
        QElapsedTimer t;
        t.start();
        bool listening = false;
        // A started process does not listen yet, and a second start made too early would find
        // nobody to raise. Each pass tries a fresh socket for up to 100 ms; a child that dies ends
        // the wait before the 10 seconds are up.
        while (!listening && t.elapsed() < 10000 && first_.state() == QProcess::Running) {
            QLocalSocket s;
            s.connectToServer(key());
            listening = s.waitForConnected(100);
            if (!listening) QTest::qWait(50);
        }
        ASSERT_TRUE(listening) << "the first instance does not listen: "
                               << first_.readAllStandardError().toStdString();
    }

    // Sends the signal and waits for an orderly end.
    void endFirst(int sig) {
        // The first must still be running here: processId() is 0 for an ended process, and kill()
        // with 0 signals the caller's whole process group.
        ASSERT_EQ(::kill(static_cast<pid_t>(first_.processId()), sig), 0);
        ASSERT_TRUE(first_.waitForFinished(10000));
        EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit)
            << "killed by the signal instead of ending";
        EXPECT_EQ(first_.exitCode(), 0);
    }

    // Members are built in this order and destroyed in the reverse: wine_ needs home_, ini_ needs
    // wine_, and both processes are gone before the directory they work in.
    TempDir home_;
    std::string wine_;
    std::string ini_;
    QString display_;
    QProcessEnvironment env_;
    QProcess first_;
    QProcess second_;
};

int screenWidth() {
    return QGuiApplication::primaryScreen()->availableGeometry().width();
}

TEST_F(TwoProcesses, SecondStartEndsAtOnceWithZeroAndTouchesNothing) {
    startFirst();
    QElapsedTimer t;
    t.start();
    start(second_);
    ASSERT_TRUE(second_.waitForFinished(10000));
    // The clock starts before the process does, so the 2.5 seconds cover its start-up as well as
    // the exchange with the first.
    EXPECT_LT(t.elapsed(), 2500) << "the first answered the raise at once";
    EXPECT_EQ(second_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second_.exitCode(), 0);
    // Checked before endFirst(), because the first creates this very file when it ends.
    EXPECT_FALSE(fileExists(ini_)) << "the second start wrote the settings file";
    EXPECT_EQ(first_.state(), QProcess::Running) << "the first goes on";

    endFirst(SIGTERM);
    // The default of -1 tells a missing key from a stored 0.
    EXPECT_EQ(settings::Store(ini_).getInt(settings::kProgramSection, settings::key::PosX, -1), 0);
    EXPECT_EQ(settings::Store(ini_).getInt(settings::kProgramSection, settings::key::PosY, -1), 0);
    EXPECT_EQ(settings::Store(ini_).getInt(settings::kProgramSection, settings::key::Width, -1),
              screenWidth());
}

TEST_F(TwoProcesses, SecondStartLeavesAnExistingFileByteForByte) {
    fs::create_directories(fs::path(ini_).parent_path());
    const std::string text =
        "; kept\r\n[PELIRON]\r\nPosX=20\r\nPosY=7\r\nWidth=500\r\n[Entry]\r\n1=NET\r\n";
    writeFile(ini_, text);
    const auto mtime = fs::last_write_time(ini_);
    startFirst();
    start(second_);
    ASSERT_TRUE(second_.waitForFinished(10000));
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_EQ(readFile(ini_), text);
    // Equal bytes would also result from rewriting the same text; the unchanged time shows that no
    // write took place. It has to be compared before the first ends and writes.
    EXPECT_EQ(fs::last_write_time(ini_), mtime);
    endFirst(SIGTERM);
    EXPECT_EQ(readFile(ini_), text) << "the first, never moved, writes back what it read";
}

class EndSignal : public TwoProcesses, public ::testing::WithParamInterface<int> {};

TEST_P(EndSignal, EndsInOrderAndWritesThePlacement) {
    startFirst();
    endFirst(GetParam());
    const std::string text = readFile(ini_);
    // The line end belongs to each search, so that a width of 800 is not found in "Width=8000".
    EXPECT_NE(text.find("PosX=0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PosY=0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Width=" + std::to_string(screenWidth()) + "\r\n"), std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(App, EndSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                             // Gives the name without its prefix, "TERM" for SIGTERM, as the
                             // suffix of the test's name. It returns null for a number that is no
                             // signal, which std::string cannot take.
                             return std::string(sigabbrev_np(i.param));
                         });

TEST_F(TwoProcesses, AStartForAnotherPrefixGetsAWindowOfItsOwn) {
    startFirst();
    const std::string other = home_ / "other-wine";
    QProcessEnvironment env = env_;
    env.insert("WINEPREFIX", QString::fromStdString(other));
    // Set up by hand because start() would hand over env_, with the first's prefix.
    second_.setProcessEnvironment(env);
    second_.setProgram(QStringLiteral(PELIRON_EXE));
    second_.start();
    ASSERT_TRUE(second_.waitForStarted(5000));
    // The second runs on for its own file: it listens on its own key.
    const QString otherKey = [&] {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", display_.toUtf8());
        const QString k = kit::SingleInstance::defaultKey(
            QString::fromStdString(other + "/drive_c/windows/PELIRON.INI"));
        qputenv("DISPLAY", display);
        return k;
    }();
    // With equal keys the first would answer the connection below, and the loop would prove
    // nothing about the second.
    ASSERT_NE(otherKey, key());
    QElapsedTimer t;
    t.start();
    bool listening = false;
    while (!listening && t.elapsed() < 10000 && second_.state() == QProcess::Running) {
        QLocalSocket s;
        s.connectToServer(otherKey);
        listening = s.waitForConnected(100);
        if (!listening) QTest::qWait(50);
    }
    EXPECT_TRUE(listening) << "the second start ended with " << second_.exitCode()
                           << " instead of editing its own file";
    EXPECT_EQ(first_.state(), QProcess::Running);
    ASSERT_EQ(::kill(static_cast<pid_t>(second_.processId()), SIGTERM), 0);
    ASSERT_TRUE(second_.waitForFinished(10000));
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_TRUE(fileExists(other + "/drive_c/windows/PELIRON.INI")) << "its placement was saved";
    endFirst(SIGTERM);
}

TEST_F(TwoProcesses, AfterTheFirstEndsTheNextStartIsFirstAgain) {
    startFirst();
    endFirst(SIGTERM);
    // The same QProcess is started again. Had the ended process left its key taken, this start
    // would end as a second one and startFirst() would fail.
    startFirst();
    endFirst(SIGTERM);
}

}  // namespace
}  // namespace peliron::test
