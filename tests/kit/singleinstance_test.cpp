// The single-instance rule inside one process: the first claim listens, a later claim on the
// same key asks it to show itself and does not become first.
#include "kit/singleinstance.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <future>

#include "kit_support.h"
#include "tests/support/files.h"

namespace peliron::test {
namespace {

// The process id keeps test programs that run at the same time apart, and the word does so for the
// tests within one program.
QString uniqueKey(const char* what) {
    return QStringLiteral("peliron-test-%1-%2").arg(::getpid()).arg(QString::fromLatin1(what));
}

// Claims the key from another thread while this one keeps answering.
kit::SingleInstance::Outcome claimElsewhere(const QString& key) {
    // The launch policy forces a real thread; a deferred call would never become ready in the loop
    // below. The instance is a temporary, so it is gone again once its claim has returned.
    auto later = std::async(std::launch::async, [key] { return kit::SingleInstance(key).claim(); });
    QElapsedTimer t;
    t.start();
    // The first instance lives on this thread and needs its events processed to answer, so waiting
    // on the future alone could leave both sides stuck. Each turn waits at most 5 ms, then handles
    // events, and the loop gives up after 10 s.
    while (later.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           t.elapsed() < 10000)
        QCoreApplication::processEvents();
    // An ASSERT cannot be used in a function that returns a value, so a timeout is only recorded,
    // and get() still waits for the thread to end.
    EXPECT_EQ(later.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    return later.get();
}

TEST(SingleInstance, SecondClaimRaisesTheFirst) {
    const QString key = uniqueKey("raise");
    kit::SingleInstance first(key);
    int raised = 0;
    first.onRaise = [&raised] { ++raised; };
    ASSERT_EQ(first.claim(), kit::SingleInstance::Outcome::First);

    QElapsedTimer t;
    t.start();
    EXPECT_EQ(claimElsewhere(key), kit::SingleInstance::Outcome::Raised);
    EXPECT_EQ(raised, 1) << "the first was asked to show itself before the second ended";
    EXPECT_LT(t.elapsed(), 2500)
        << "the first answers at once; the second does not wait out its time";

    // One request must not use up the first instance: it goes on listening, and a further claim
    // raises it once more.
    EXPECT_EQ(claimElsewhere(key), kit::SingleInstance::Outcome::Raised);
    EXPECT_EQ(raised, 2);
}

TEST(SingleInstance, KeysApartDoNotMeet) {
    kit::SingleInstance a(uniqueKey("a"));
    kit::SingleInstance b(uniqueKey("b"));
    int raised = 0;
    a.onRaise = [&raised] { ++raised; };
    EXPECT_EQ(a.claim(), kit::SingleInstance::Outcome::First);
    EXPECT_EQ(b.claim(), kit::SingleInstance::Outcome::First);
    // A request sent to the wrong instance would arrive as an event, so pending events are handled
    // before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 0);
}

TEST(SingleInstance, TheKeyIsFreeAgainWhenTheFirstEnds) {
    const QString key = uniqueKey("again");
    {
        // The inner block destroys this instance before the next one claims the same key.
        kit::SingleInstance first(key);
        ASSERT_EQ(first.claim(), kit::SingleInstance::Outcome::First);
    }
    kit::SingleInstance next(key);
    EXPECT_EQ(next.claim(), kit::SingleInstance::Outcome::First);
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsTakenOver) {
    const QString key = uniqueKey("stale");
    const QString path = QDir::tempPath() + QStringLiteral("/") + key;
    {
        // An ordinary file takes the place of the left-over socket: the name is occupied, but
        // nobody listens behind it. The block closes it before the claim.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    kit::SingleInstance first(key);
    int raised = 0;
    first.onRaise = [&raised] { ++raised; };
    EXPECT_EQ(first.claim(), kit::SingleInstance::Outcome::First);
    // Becoming first is not enough; the instance must also be reachable under the name it took
    // over.
    EXPECT_EQ(claimElsewhere(key), kit::SingleInstance::Outcome::Raised);
    EXPECT_EQ(raised, 1);
}

TEST(SingleInstance, DefaultKeyHoldsTheUserTheDisplayAndTheSettingsFile) {
    const QString file = QStringLiteral("/nowhere/wine/drive_c/windows/PELIRON.INI");
    // A null array means the variable was not set, which differs from set but empty. The restoring
    // code below relies on this to unset a variable again.
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", ":7.0");
    const QString x11 = kit::SingleInstance::defaultKey(file);
    // DISPLAY is still :7.0 at this point, so the second key shows that the Wayland name wins when
    // both are set.
    qputenv("WAYLAND_DISPLAY", "wayland-1");
    const QString wl = kit::SingleInstance::defaultKey(file);
    qputenv("DISPLAY", display);
    if (wayland.isNull())
        qunsetenv("WAYLAND_DISPLAY");
    else
        qputenv("WAYLAND_DISPLAY", wayland);
    if (display.isNull()) qunsetenv("DISPLAY");

    // The colon of :7.0 turns into an underscore and its dot stays; in wayland-1 the hyphen is
    // replaced, which leaves hyphens as separators between the parts.
    EXPECT_TRUE(x11.startsWith(QStringLiteral("peliron-%1-_7.0-").arg(::getuid())))
        << x11.toStdString();
    EXPECT_TRUE(wl.startsWith(QStringLiteral("peliron-%1-wayland_1-").arg(::getuid())))
        << wl.toStdString();
    EXPECT_NE(x11, wl);
}

TEST(SingleInstance, OneFileIsOneKeyByAnyNameAndTwoFilesAreTwo) {
    TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("one/drive_c/windows")));
    // The link is named last: /link points to /one. The settings file itself is never created, so
    // a key has to come out right for a file that does not exist yet.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/one"), root + QStringLiteral("/link")));
    const auto key = [&](const QString& prefix) {
        return kit::SingleInstance::defaultKey(root + prefix +
                                               QStringLiteral("/drive_c/windows/PELIRON.INI"));
    };
    const QString one = key(QStringLiteral("/one"));
    EXPECT_EQ(key(QStringLiteral("/link")), one) << "a link to the prefix is the same file";
    EXPECT_EQ(key(QStringLiteral("/one/")), one);
    EXPECT_EQ(key(QStringLiteral("/./one")), one);
    EXPECT_NE(key(QStringLiteral("/two")), one) << "another prefix, not made yet";
    // Neither directory exists, and still the two paths must not fall together into one common
    // key.
    EXPECT_NE(key(QStringLiteral("/two")), key(QStringLiteral("/three")));
    // Within the length of a socket's path, however long the path of the file.
    EXPECT_LT(key(QStringLiteral("/") + QString(300, QLatin1Char('x'))).size(), 60);
}

}  // namespace
}  // namespace peliron::test
