// peliron-shot renders the main window and each dialog template into a PNG of the size that the
// template's dialog units give.
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSet>

#include "app_support.h"
#include "kit/metrics.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

// Runs the screenshot tool as a child process and checks the PNG it leaves by size and content.
// shoot() returns the tool's exit code and keeps its error output in errors_ for the failure
// messages, while out() places the images in the fixture's temporary home. The expected sizes come
// from the template and from this process's own font and screen, so they hold only if the tool
// sees the same ones.
class Screenshot : public ::testing::Test {
  protected:
    // Runs the tool with a home of its own, so that no user's settings file is read.
    int shoot(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString(home_.path()));
        env.insert("WINEPREFIX", QString::fromStdString((home_ / "wine")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PELIRON_SHOT), args);
        // The -1 stands for a tool that did not start, ran too long or crashed; a real exit code
        // is never negative. A tool still running is killed when the QProcess goes out of scope.
        if (!p.waitForFinished(20000)) return -1;
        errors_ = p.readAllStandardError().toStdString();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    std::string out(const char* name) const { return (home_ / name); }

    // More than one colour: something was drawn.
    static bool hasContent(const QImage& img) {
        // Looks at every second pixel of every second row and stops at the third colour, so a
        // large image costs little. A blank image gives one colour and an empty one gives none;
        // both count as no content.
        QSet<QRgb> colours;
        for (int y = 0; y < img.height() && colours.size() < 3; y += 2)
            for (int x = 0; x < img.width() && colours.size() < 3; x += 2)
                colours.insert(img.pixel(x, y));
        return colours.size() > 1;
    }

    TempDir home_;
    std::string errors_;
};

class DialogShot : public Screenshot, public ::testing::WithParamInterface<int> {};

TEST_P(DialogShot, HasTheTemplateSize) {
    const int number = GetParam();
    const resources::DialogTemplate* t = resources::findDialog(number);
    ASSERT_NE(t, nullptr);
    const std::string file = out("dialog.png");
    ASSERT_EQ(shoot({"dialog", QString::number(number), QString::fromStdString(file)}), 0)
        << errors_;
    QImage img;
    ASSERT_TRUE(img.load(QString::fromStdString(file))) << "no PNG for " << number;
    const QSize want =
        kit::dialogUnitsToPixels(kit::baseUnits(QApplication::font()), 0, 0, t->cx, t->cy).size();
    // Fonts and rounding may shift the size a little: a width of 400 may be off by 400 / 20 + 2 =
    // 22 pixels.
    EXPECT_NEAR(img.width(), want.width(), want.width() / 20 + 2) << number;
    EXPECT_NEAR(img.height(), want.height(), want.height() / 20 + 2) << number;
    EXPECT_TRUE(hasContent(img)) << number;
}

INSTANTIATE_TEST_SUITE_P(App, DialogShot, ::testing::Values(17, 33, 34, 35, 36, 153));

TEST_F(Screenshot, MainWindowIsAFullWidthMenuBar) {
    const std::string file = out("main.png");
    ASSERT_EQ(shoot({"main", QString::fromStdString(file)}), 0) << errors_;
    QImage img;
    ASSERT_TRUE(img.load(QString::fromStdString(file)));
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    EXPECT_LE(img.width(), screen);
    EXPECT_GE(img.width(), screen - 20) << "as wide as the screen, less the frame";
    const int line = QFontMetrics(QApplication::font()).height();
    // The bounds follow the font: with a line of 16 pixels the image may be 16 to 48 high, which
    // leaves room for the menu's margins but not for a client area below it.
    EXPECT_GE(img.height(), line);
    EXPECT_LE(img.height(), 3 * line) << "one menu line";
    EXPECT_TRUE(hasContent(img));
}

TEST_F(Screenshot, ATemplateThatDoesNotExistIsAnError) {
    EXPECT_NE(shoot({"dialog", "99", QString::fromStdString(out("none.png"))}), 0);
    EXPECT_FALSE(fileExists(out("none.png")));
}

}  // namespace
}  // namespace peliron::test
