// help_check DIR [PROGRAM_DIR]: checks the manual in DIR, as the install test runs it on an
// installed tree; with PROGRAM_DIR, also that a program there finds its manual in DIR.
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "help/helpwindow.h"
#include "manual_check.h"

int main(int argc, char** argv) {
    QTextStream err(stderr);
    if (argc < 2 || argc > 3) {
        err << "usage: help_check DIR [PROGRAM_DIR]\n";
        return 64;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QStringList problems = peliron::test::checkManual(dir);
    if (argc == 3) {
        const QString found = peliron::help::manualDirFor(QString::fromLocal8Bit(argv[2]));
        if (QFileInfo(found).canonicalFilePath() != QFileInfo(dir).canonicalFilePath())
            problems << QStringLiteral("a program in %1 looks for its manual in %2, not in %3")
                            .arg(QString::fromLocal8Bit(argv[2]), found, dir);
    }
    for (const QString& p : problems) err << p << '\n';
    return problems.isEmpty() ? 0 : 1;
}
