// A message box never breaks a path across lines, and copies the message as it was given.
#include "kit/messagebox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTextLayout>

#include "tests/support/support.h"

namespace peliron::test {
namespace {

class MessageBoxText : public ::testing::Test {
  protected:
    TestApp app_;
};

// The lines a label lays its text out in, at its own width and font.
std::vector<QString> linesOf(const QLabel& label) {
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    std::vector<QString> lines;
    const QString text = label.text();
    for (const QString& paragraph : text.split(QChar('\n'))) {
        QTextLayout one(paragraph, label.font());
        one.setTextOption(option);
        one.beginLayout();
        for (QTextLine line = one.createLine(); line.isValid(); line = one.createLine()) {
            line.setLineWidth(label.contentsRect().width());
            lines.push_back(paragraph.mid(line.textStart(), line.textLength()));
        }
        one.endLayout();
    }
    return lines;
}

QString withoutJoiners(QString s) {
    return s.remove(QChar(0x2060));
}

TEST_F(MessageBoxText, APathStaysOnOneLineAndIsCopiedWithoutItsJoiners) {
    const QString path = QStringLiteral("/etc/locale.gen");
    const QString deep = QStringLiteral("/home/ユーザー/.wine/drive_c/windows/PELIRON.INI");
    const QString text =
        QStringLiteral(
            "ロケール ja_JP.UTF-8 がありません。Debian ではパッケージ locales を入れ、") +
        path +
        QStringLiteral(
            " の「ja_JP.UTF-8 UTF-8」を有効にして locale-gen を実行してください。"
            "\n設定ファイル: ") +
        deep + QStringLiteral("\n詳細: ") + deep + QStringLiteral(": 読めません");
    QString shown;
    std::vector<QString> lines;
    QString copied;
    whenModal([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        shown = label->text();
        lines = linesOf(*label);
        QTest::keySequence(box, QKeySequence::Copy);
        copied = QGuiApplication::clipboard()->text();
        box->accept();
    });
    kit::messageBox(nullptr, {QStringLiteral("PELIRON"), text, kit::MessageIcon::Error});
    EXPECT_EQ(withoutJoiners(shown), text);
    // The long first line wraps, but never inside a path.
    ASSERT_GT(lines.size(), 3u);
    int found = 0;
    for (const QString& line : lines) {
        const QString plain = withoutJoiners(line);
        found += static_cast<int>(plain.count(path) + plain.count(deep));
    }
    // Each of the three paths whole on one line.
    EXPECT_EQ(found, 3);
    // Ctrl+C gives the message as it was given.
    EXPECT_TRUE(copied.endsWith(text)) << copied.toStdString();
}

TEST_F(MessageBoxText, OnlyPathsAreJoined) {
    const struct {
        const char* text;
        const char* joined;  // what is joined, with "+" for each joiner
    } cases[] = {
        {"フォルダ /d/windows を作成できません", "/+d+/+w+i+n+d+o+w+s"},
        {"(~/.wine)", "~+/+.+w+i+n+e"},
        {"HideTerm=C:\\T\\HT.EXE", ""},  // no word starts here: "=" comes before
        {"プログラム C:\\T\\HT.EXE が", "C+:+\\+T+\\+H+T+.+E+X+E"},
        {"a/b and 1/2", ""},
    };
    for (const auto& c : cases) {
        QString out = kit::keepPathsWhole(QString::fromUtf8(c.text));
        EXPECT_EQ(withoutJoiners(out), QString::fromUtf8(c.text));
        QString marked = out;
        marked.replace(QChar(0x2060), QChar('+'));
        if (*c.joined)
            EXPECT_TRUE(marked.contains(QString::fromUtf8(c.joined))) << marked.toStdString();
        else
            EXPECT_FALSE(out.contains(QChar(0x2060))) << marked.toStdString();
    }
}

}  // namespace
}  // namespace peliron::test
