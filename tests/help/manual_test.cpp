// The manual as the build tree holds it, and the faults that its check must find, each made in
// a copy of it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <filesystem>
#include <functional>

#include "manual_check.h"
#include "tests/support/support.h"

namespace peliron::test {
namespace {

namespace fs = std::filesystem;

// Runs checkManual first on the built manual, which must give no problems, and then on one fresh
// copy per Fault. For each fault the copy is checked as sound, the fault is made in it, and the
// new report must contain the expected text. Most faults are text replacements in the pages, so
// they depend on the exact wording and markup of the manual. When a page is reworded, the edit
// stops with a failure instead of testing an unchanged copy.
std::string joined(const QStringList& problems) {
    return problems.join(QLatin1Char('\n')).toStdString();
}

TEST(Manual, TheBuiltManualIsSound) {
    const QStringList problems = checkManual(QStringLiteral(PELIRON_MANUAL_DIR));
    EXPECT_TRUE(problems.isEmpty()) << joined(problems);
}

// A copy of the built manual in manual/ of a temporary folder.
class ManualCopy {
  public:
    // The target folder does not exist yet, so the recursive copy creates it and puts the pages
    // straight into it, with the pictures in their subfolder.
    ManualCopy() : dir_(tmp_.path() + "/manual") {
        fs::copy(PELIRON_MANUAL_DIR, dir_, fs::copy_options::recursive);
    }
    QString dir() const { return QString::fromStdString(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A path beside manual/, not in it, so that a page of the copy reaches it as ../name.
    std::string outside(const std::string& name) const { return (tmp_ / name); }

    // Replaces every `from` in the file; the text must be there.
    void edit(const std::string& name, const std::string& from, const std::string& to) const {
        std::string text = readFile(path(name));
        // A failed ASSERT returns from edit() only, not from the test that called it, so the
        // caller has to look at HasFatalFailure() afterwards.
        ASSERT_NE(text.find(from), std::string::npos) << from << " not in " << name;
        // Goes on behind the inserted text, so a replacement that contains `from` is not found
        // again and cannot loop forever. With an empty `to` the search goes on at the same place.
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        writeFile(path(name), text);
    }

  private:
    // Must stay declared before dir_, whose initialiser uses its path: members are initialised in
    // the order of their declaration.
    TempDir tmp_;
    std::string dir_;
};

// Ends inside the open body, so whoever uses it appends the content and both closing tags. It
// carries the namespace and the Japanese language marks, so that an added page differs from a good
// one only in the fault meant.
const std::string kPageHead =
    "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ja\" "
    "xml:lang=\"ja\">\n<head><title>孤立</title></head>\n<body>\n";

struct Fault {
    const char* what;
    // Changes the copy it is given and nothing else; the built manual is shared by all the cases.
    std::function<void(const ManualCopy&)> make;
    const char* reported;  // part of the problem line
};

// Lets GoogleTest print a failing case by its description instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Fault& f) {
    return os << f.what;
}

class ManualFault : public ::testing::TestWithParam<Fault> {};

TEST_P(ManualFault, IsReported) {
    const Fault& f = GetParam();
    ManualCopy copy;
    // Without this a problem already in the manual could pass for the fault's own report.
    ASSERT_TRUE(checkManual(copy.dir()).isEmpty()) << "the copy is sound before the fault";
    f.make(copy);
    // Catches a failed ASSERT inside edit(), after which the copy is unchanged and a second check
    // would prove nothing.
    if (HasFatalFailure()) return;
    const QStringList problems = checkManual(copy.dir());
    // Looks for a part of the joined lines, so further problems that the same fault causes do not
    // fail the case.
    EXPECT_TRUE(problems.join(QLatin1Char('\n')).contains(QString::fromUtf8(f.reported)))
        << f.what << ": got\n"
        << joined(problems);
}

INSTANTIATE_TEST_SUITE_P(
    Check, ManualFault,
    ::testing::Values(
        Fault{"a link to a missing page",
              [](const ManualCopy& m) {
                  m.edit("connect.html", "href=\"basic.html\"", "href=\"basics.html\"");
              },
              "basics.html is missing"},
        Fault{"a link to a missing anchor",
              [](const ManualCopy& m) {
                  // The page itself exists here, so only the part after # can be at fault.
                  m.edit("connect.html", "href=\"basic.html\"", "href=\"basic.html#nowhere\"");
              },
              "no id \"nowhere\" in basic.html"},
        Fault{"a missing picture",
              [](const ManualCopy& m) { fs::remove(m.path("screenshots/connect-17.png")); },
              "screenshots/connect-17.png is missing"},
        Fault{"a picture that is no picture",
              [](const ManualCopy& m) { writeFile(m.path("screenshots/net-34.png"), "text"); },
              "screenshots/net-34.png is not a picture"},
        Fault{"a picture without alt text",
              [](const ManualCopy& m) {
                  m.edit("pad.html", "alt=\"PAD処理設定ダイアログ\"", "alt=\"\"");
              },
              "pad.html:"},
        Fault{
            "an entity that XML does not know",
            [](const ManualCopy& m) { m.edit("index.html", "<h2>さらに</h2>", "<h2>&nbsp;</h2>"); },
            "index.html:"},
        Fault{"an element left open",
              [](const ManualCopy& m) { m.edit("about.html", "</h1>", ""); }, "not well-formed"},
        Fault{"an element that the help window does not show",
              [](const ManualCopy& m) {
                  // Both tags are replaced, so the page stays well-formed and the element's name
                  // is the only thing wrong.
                  m.edit("keyboard.html", "<h2>メニュー</h2>", "<blink>メニュー</blink>");
              },
              "element <blink>"},
        Fault{"a page not in Japanese",
              [](const ManualCopy& m) { m.edit("history.html", " lang=\"ja\"", ""); },
              "history.html: the html element is not lang=\"ja\""},
        Fault{"a link that leaves for the web",
              [](const ManualCopy& m) {
                  m.edit("start.html", "href=\"basic.html\"", "href=\"https://example.org/\"");
              },
              "https://example.org/ leaves the manual"},
        Fault{"a link that leaves the folder",
              [](const ManualCopy& m) {
                  // The target really exists, so the report must be about leaving the folder and
                  // not about a missing page.
                  writeFile(m.outside("outside.html"), kPageHead + "<h1>外</h1></body></html>");
                  m.edit("start.html", "href=\"basic.html\"", "href=\"../outside.html\"");
              },
              "../outside.html leaves the manual"},
        Fault{"a dialog's page missing",
              [](const ManualCopy& m) { fs::remove(m.path("pad.html")); },
              "topic 36: its page pad.html is missing"},
        Fault{"a control that its dialog's page does not explain",
              [](const ManualCopy& m) { m.edit("patrol.html", "受信後削除", "受信後"); },
              "dialog 35 has \"受信後削除\""},
        Fault{"a label's mnemonic and colon are not what counts",
              [](const ManualCopy& m) { m.edit("basic.html", "ﾌﾟﾛﾝﾌﾟﾄ認識", "プロンプト"); },
              "dialog 33 has \"ﾌﾟﾛﾝﾌﾟﾄ認識\""},
        Fault{"a dialog page headed with another name",
              [](const ManualCopy& m) {
                  m.edit("about.html", "<h1>バージョン情報</h1>", "<h1>版</h1>");
              },
              "about.html: the heading does not name dialog 153"},
        Fault{"a page that the contents do not reach",
              [](const ManualCopy& m) {
                  // The orphan links back to the contents, which leaves the missing link towards
                  // it as its fault.
                  writeFile(m.path("orphan.html"),
                            kPageHead +
                                "<h1>孤立</h1><p><a href=\"index.html\">目次</a></p>"
                                "</body></html>");
              },
              "orphan.html: not reached from the contents"},
        Fault{"a page without a way back to the contents",
              [](const ManualCopy& m) {
                  m.edit("about.html", "<p class=\"nav\"><a href=\"index.html\">目次</a></p>", "");
              },
              "about.html: no link back to the contents"}));

}  // namespace
}  // namespace peliron::test
