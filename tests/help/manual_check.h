// Checks of the manual as it lies in a folder: every page well-formed XHTML of the elements
// that Qt's text browser shows, every link and picture there, every page reachable from the
// contents, and a page for every dialog template that names each of its controls.
#pragma once

#include <QString>
#include <QStringList>

namespace peliron::test {

// The problems found, one line each; empty when the manual is sound.
QStringList checkManual(const QString& dir);

}  // namespace peliron::test
