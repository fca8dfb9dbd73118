// peliron-make-icons: writes the program's icon as PNG files for the hicolor icon theme,
// OUTDIR/<N>x<N>/peliron.png for every size given, from the 48 x 48 XPM drawing that the
// program itself shows. Run by hand (the peliron-icons target); the PNGs are kept in git.
//
// The drawing is made of flat areas. To keep their edges sharp, it is first enlarged by
// whole pixels to at least the target size and only then smoothed down to it.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "resources/peliron.xpm"

namespace {

QImage iconAt(const QImage& drawing, int size) {
    const int factor = (size + drawing.width() - 1) / drawing.width();
    const QImage big =
        drawing.scaled(drawing.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (big.width() == size) return big;
    return big.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peliron-make-icons OUTDIR SIZE...\n");
        return 64;
    }
    const QImage drawing = QImage(peliron_xpm).convertToFormat(QImage::Format_ARGB32);
    if (drawing.isNull() || drawing.width() != drawing.height()) {
        std::fprintf(stderr, "peliron-make-icons: the XPM drawing cannot be read\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 1) {
            std::fprintf(stderr, "peliron-make-icons: not a size: %s\n", argv[i]);
            return 64;
        }
        const QString dir = QStringLiteral("%1/%2x%2").arg(out).arg(size);
        const QString file = dir + QStringLiteral("/peliron.png");
        if (!QDir().mkpath(dir) || !iconAt(drawing, size).save(file, "PNG")) {
            std::fprintf(stderr, "peliron-make-icons: cannot write %s\n", qPrintable(file));
            return 2;
        }
    }
    return 0;
}
