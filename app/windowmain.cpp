// The window program, loaded by `peliron` only when the window is wanted: the command line
// runs without the window's libraries.
#include "app/windowmain.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <optional>

#include "app/pelironapp.h"
#include "cli/cli.h"
#include "kit/application.h"
#include "kit/singleinstance.h"
#include "kit/startup.h"
#include "kit/window.h"
#include "launch/keeper.h"
#include "resources/icon.h"
#include "settings/place.h"
#include "settings/store.h"

namespace {

int g_endPipe[2] = {-1, -1};

void onEndSignal(int) {
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_endPipe[1], &c, 1);
    errno = saved;
}

// A desktop session ends its programs with SIGTERM, a closed terminal with SIGHUP, a shell with
// SIGINT: each ends the message loop as the exit command does, so that the placement is saved.
// The handler only writes to a pipe; the loop hears of it through a notifier.
void endLoopOnSignals(QObject* parent) {
    if (::pipe2(g_endPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_endPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        while (::read(g_endPipe[0], buf, sizeof buf) > 0) {
        }
        peliron::kit::postQuitMessage(0);
    });
    struct sigaction sa = {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace

extern "C" int peliron_window_main(int argc, char** argv) {
    // The keeper of a terminal started from the window is the program in another mode.
    peliron::launch::setKeeperProgram("/proc/self/exe");
    peliron::kit::prepareRuntimeDirectory();
    std::optional<peliron::kit::WindowSystemGuard> noDisplay(std::in_place, "peliron");
    QApplication qt(argc, argv);
    noDisplay.reset();
    // Qt has taken its own options out of argv: what is left is no argument of the window's.
    if (argc > 1) return peliron::cli::windowArgumentRefused(argv[1]);
    peliron::kit::installJapaneseTranslations(qt);
    QApplication::setApplicationName(QStringLiteral("PELIRON"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("peliron"));
    QApplication::setWindowIcon(QIcon(QPixmap(peliron::resources::pelironIcon())));

    // Before the socket is up: a signal that comes as soon as others can find us still ends in
    // order.
    endLoopOnSignals(&qt);

    // A second start for the same settings file shows the first instance and ends, touching
    // nothing; another prefix's file gets a window of its own.
    const std::string settingsFile = peliron::settings::settingsFilePath();
    peliron::kit::SingleInstance instance(
        peliron::kit::SingleInstance::defaultKey(QString::fromStdString(settingsFile)));
    if (instance.claim() == peliron::kit::SingleInstance::Outcome::Raised) return 0;

    peliron::settings::Store store(settingsFile);
    // A save returns once its file is in place; the history's tidying follows when the
    // window's events are done.
    store.setTidyLater([&store, &qt] {
        QTimer::singleShot(0, &qt, [&store] { [[maybe_unused]] const auto s = store.tidy(); });
    });
    peliron::app::TPelironApp app(store);
    instance.onRaise = [&app] {
        if (peliron::kit::Window* w = app.mainWindow()) w->show(peliron::kit::kShowNormal);
    };
    return app.run(peliron::kit::kShowNormal);
}
