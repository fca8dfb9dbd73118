// peliron-shot on a high-resolution screen: with --scale 2 every window is drawn at twice the
// pixels, at the finer resolution rather than enlarged afterwards; and with a larger font
// (no scaling) the dialogs grow with the font, since their dialog units come from its base units.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace {

// One picture: "main" or a dialog template number.
struct Target {
    const char* name;
    QStringList args() const {
        if (QByteArray(name) == "main") return {QStringLiteral("main")};
        return {QStringLiteral("dialog"), QString::fromLatin1(name)};
    }
    bool isDialog() const { return QByteArray(name) != "main"; }
};

void PrintTo(const Target& t, std::ostream* os) {
    *os << t.name;
}

class ShotScale : public ::testing::TestWithParam<Target> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The sample settings file with its two nets, in a Wine prefix of the test's own.
        const QString windows = dir_.filePath(QStringLiteral("wine/drive_c/windows"));
        ASSERT_TRUE(QDir().mkpath(windows));
        ASSERT_TRUE(QFile::copy(QStringLiteral(PELIRON_SAMPLE_INI),
                                windows + QStringLiteral("/PELIRON.INI")));
    }

    // Runs peliron-shot with extra options and environment; the PNG it wrote, or a null image.
    QImage shoot(const QStringList& options, const QStringList& environment, const QString& file) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
                              "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
            env.remove(QString::fromLatin1(v));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("WINEPREFIX"), dir_.filePath(QStringLiteral("wine")));
        for (const QString& assignment : environment)
            env.insert(assignment.section(QLatin1Char('='), 0, 0),
                       assignment.section(QLatin1Char('='), 1));
        const QString out = dir_.filePath(file);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PELIRON_SHOT), options + GetParam().args() + QStringList{out});
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            ADD_FAILURE() << "peliron-shot "
                          << (options + GetParam().args()).join(' ').toStdString()
                          << " failed: " << p.readAllStandardError().toStdString();
            return {};
        }
        QImage img(out);
        EXPECT_FALSE(img.isNull()) << "no PNG in " << out.toStdString();
        return img.convertToFormat(QImage::Format_RGB32);
    }

    // Many colours: text and frames were drawn, with their anti-aliased edges.
    static int colourCount(const QImage& img) {
        QSet<QRgb> colours;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) colours.insert(img.pixel(x, y));
        return static_cast<int>(colours.size());
    }

    // Share of the pixels of `fine` that differ from `coarse` enlarged by pixel doubling.
    static double differenceFromDoubled(const QImage& coarse, const QImage& fine) {
        const QImage doubled =
            coarse.scaled(coarse.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        long differing = 0;
        for (int y = 0; y < fine.height(); ++y)
            for (int x = 0; x < fine.width(); ++x)
                differing += doubled.pixel(x, y) != fine.pixel(x, y);
        return static_cast<double>(differing) / (static_cast<double>(fine.width()) * fine.height());
    }

    QTemporaryDir dir_;
};

TEST_P(ShotScale, Scale2DrawsTwiceThePixelsAtTheFinerResolution) {
    const QImage one = shoot({}, {}, QStringLiteral("one.png"));
    const QImage two =
        shoot({QStringLiteral("--scale"), QStringLiteral("2")}, {}, QStringLiteral("two.png"));
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(two.isNull());
    EXPECT_GT(colourCount(one), 8);
    EXPECT_GT(colourCount(two), 8);
    if (GetParam().isDialog()) {
        // A dialog's size is its template's dialog units in the font's base units, the same
        // at both ratios, so the picture is exactly twice as wide and high.
        ASSERT_EQ(two.size(), one.size() * 2);
        // Text and lines are drawn for the finer pixels, not copied from the coarse ones.
        EXPECT_GT(differenceFromDoubled(one, two), 0.02);
    } else {
        // The main window's width is stored in screen pixels (640 in the sample), so its
        // picture keeps that width at any scale, give or take the frame rounded to whole
        // pixels; its one menu line follows the font's rounded line height, twice as high.
        EXPECT_NEAR(two.width(), one.width(), 4);
        EXPECT_LT(two.width(), 641);
        EXPECT_NEAR(two.height(), 2 * one.height(), 4);
    }
}

// The main window's width is stored in pixels, so only the dialogs follow the font.
class FontScale : public ShotScale {};

TEST_P(FontScale, DialogsGrowWithTheFontAtRatio1) {
    const QStringList ratio1 = {QStringLiteral("QT_ENABLE_HIGHDPI_SCALING=0")};
    const QImage normal = shoot({}, ratio1 + QStringList{QStringLiteral("QT_FONT_DPI=96")},
                                QStringLiteral("f96.png"));
    const QImage large = shoot({}, ratio1 + QStringList{QStringLiteral("QT_FONT_DPI=192")},
                               QStringLiteral("f192.png"));
    ASSERT_FALSE(normal.isNull());
    ASSERT_FALSE(large.isNull());
    // Twice the font: twice the base units, each rounded to whole pixels.
    const double wide = static_cast<double>(large.width()) / normal.width();
    const double high = static_cast<double>(large.height()) / normal.height();
    EXPECT_GE(wide, 1.8);
    EXPECT_LE(wide, 2.4);
    EXPECT_GE(high, 1.8);
    EXPECT_LE(high, 2.4);
}

std::string targetName(const ::testing::TestParamInfo<Target>& info) {
    return info.param.isDialog() ? std::string("dialog") + info.param.name
                                 : std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Windows, ShotScale,
                         ::testing::Values(Target{"main"}, Target{"17"}, Target{"33"}, Target{"34"},
                                           Target{"35"}, Target{"36"}, Target{"153"}),
                         targetName);
INSTANTIATE_TEST_SUITE_P(Dialogs, FontScale,
                         ::testing::Values(Target{"17"}, Target{"33"}, Target{"34"}, Target{"35"},
                                           Target{"36"}, Target{"153"}),
                         targetName);

}  // namespace
