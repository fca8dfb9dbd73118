// peliron-shot: renders the main window, a dialog or the patrol window offscreen to a PNG
// file, to check the look against the templates. The dialogs are filled from the settings file
// as they would be.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/dialogfactory.h"
#include "app/pelironapp.h"
#include "app/pelironwin.h"
#include "dialogs/patrolwin.h"
#include "kit/dialog.h"
#include "kit/window.h"
#include "settings/place.h"
#include "settings/store.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: peliron-shot [--scale N] main OUT.png\n"
                 "       peliron-shot [--scale N] dialog NUMBER OUT.png [NET]\n"
                 "       peliron-shot [--scale N] patrol OUT.png\n");
    return 64;
}

bool grab(QWidget* w, const char* out) {
    w->show();
    QApplication::processEvents();
    QImage img = w->grab().toImage();
    if (!img.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "peliron-shot: cannot write %s\n", out);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--scale") == 0) {
        scale = std::atof(argv[i + 1]);
        i += 2;
    }
    if (scale <= 0) return usage();
    if (scale != 1) qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);

    // Pictures only: the program works on a copy, so the user's file is never written.
    char dir[] = "/tmp/peliron-shot-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    // Declared before everything that writes into it, so it goes last.
    struct RemoveCopy {
        const char* dir;
        ~RemoveCopy() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } removeCopy{dir};
    const std::string copy = std::string(dir) + "/PELIRON.INI";
    {
        std::ifstream in(peliron::settings::settingsFilePath(), std::ios::binary);
        if (in) std::ofstream(copy, std::ios::binary) << in.rdbuf();
    }
    peliron::settings::Store store(copy);
    // The copy is thrown away: its versions would only leave the user's settings behind.
    store.setHistory(std::nullopt);
    peliron::app::TPelironApp app(store);
    if (argc - i == 2 && std::strcmp(argv[i], "main") == 0) {
        peliron::app::TPelironWin win(nullptr, "PELIRON", store);
        if (!win.create()) return 2;
        win.show(peliron::kit::kShowNormal);
        bool ok = grab(win.handle(), argv[i + 1]);
        return ok ? 0 : 2;
    }
    if (argc - i == 2 && std::strcmp(argv[i], "patrol") == 0) {
        // 巡回, whose patrols this program would run: none is started for a picture.
        peliron::dialogs::TPelironPatrolWin win(nullptr, store, QStringLiteral("peliron"));
        return grab(&win, argv[i + 1]) ? 0 : 2;
    }
    if ((argc - i == 3 || argc - i == 4) && std::strcmp(argv[i], "dialog") == 0) {
        int number = std::atoi(argv[i + 1]);
        // The patrol and PAD dialogs show the net named by NET (code page 932 bytes).
        const char* net = argc - i == 4 ? argv[i + 3] : "";
        std::unique_ptr<peliron::kit::Dialog> d =
            peliron::app::makeDialog(number, nullptr, store, net);
        if (!d || !d->create()) {
            std::fprintf(stderr, "peliron-shot: no dialog %d\n", number);
            return 2;
        }
        return grab(d->dialogWidget(), argv[i + 2]) ? 0 : 2;
    }
    return usage();
}
