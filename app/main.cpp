// PELIRON: prepares and starts the patrols of 秀Term.
#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include "app/pelironapp.h"
#include "kit/singleinstance.h"
#include "kit/window.h"
#include "resources/icon.h"
#include "settings/place.h"
#include "settings/store.h"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PELIRON"));
    QApplication::setWindowIcon(QIcon(QPixmap(peliron::resources::pelironIcon())));

    // A second start shows the first instance and ends, touching nothing.
    peliron::kit::SingleInstance instance;
    if (instance.claim() == peliron::kit::SingleInstance::Outcome::Raised) return 0;

    peliron::settings::Store store(peliron::settings::settingsFilePath());
    peliron::app::TPelironApp app(store);
    instance.onRaise = [&app] {
        if (peliron::kit::Window* w = app.mainWindow()) w->show(peliron::kit::kShowNormal);
    };
    return app.run(peliron::kit::kShowNormal);
}
