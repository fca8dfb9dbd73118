// Edit fields on the net settings template: the typing limit in code page 932 bytes, refused
// characters, texts set by the program and stored bytes that do not decode.
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QStringList>
#include <vector>

#include "kit/byteedit.h"
#include "kit/controls.h"
#include "kit/messagebox.h"
#include "kit_support.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

// Template 34 with the ID field (771) of a chosen text length and the two memo fields.
class FieldsDlg : public kit::Dialog {
  public:
    // The ID field's length is a parameter, so that a test can choose a limit low enough to reach
    // with a few keys. The length includes a closing zero byte: 13 allows 12 bytes of typed text.
    explicit FieldsDlg(int idLength) : kit::Dialog(nullptr, resources::kNetDialog) {
        id = make<kit::Edit>(771, idLength);
        before = make<kit::Edit>(773, 71);
        after = make<kit::Edit>(774, 71);
    }
    kit::Edit* id;
    kit::Edit* before;
    kit::Edit* after;
};

// Types characters one key at a time, as a keyboard that produces them does.
void typeKeys(QWidget* w, const QString& text) {
    // Goes by code points and not by QChar, so a character outside the basic plane arrives as one
    // key and not as two surrogate halves.
    for (char32_t cp : text.toUcs4()) {
        // Key events carry their text apart from the key code. Characters beyond ASCII have no key
        // code here, so they are sent as an unknown key with this text.
        const QString ch = QString::fromUcs4(&cp, 1);
        if (cp < 0x80)
            QTest::keyClick(w, static_cast<char>(cp));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, ch, Qt::NoModifier);
    }
}

// Commits text through the input method, as a Japanese input method does after conversion.
void commitIme(QWidget* w, const QString& text) {
    QInputMethodEvent e;
    // Arrives as one event with the whole text, so the field has to accept or refuse it as a unit
    // and not key by key.
    e.setCommitString(text);
    QApplication::sendEvent(w, &e);
}

// Goes through the real clipboard and the paste shortcut, and leaves the text on the clipboard
// afterwards.
void paste(QWidget* w, const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
}

// The ways are kept apart because refusals differ: of typed keys only the bad one is lost, while a
// commit or paste with a character that cannot be held is refused whole.
enum class How { Keys, Ime, Paste };
struct Input {
    How how;
    const char* text;  // UTF-8
};
struct TypingCase {
    const char* what;
    // Applied in order to one field, so a later input meets what the earlier ones left there.
    std::vector<Input> inputs;
    const char* expected;  // UTF-8 of what the field then holds
};

std::ostream& operator<<(std::ostream& os, const TypingCase& c) {
    return os << c.what;
}

class Typing : public ::testing::TestWithParam<TypingCase> {};

// Feeds the inputs to a field that starts empty, then compares both the text shown and the bytes
// given back.
TEST_P(Typing, FieldOfTextLength13TakesAtMost12Bytes) {
    const TypingCase& c = GetParam();
    FieldsDlg dlg(13);
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    QWidget* field = dlg.id->widget();
    field->setFocus();
    for (const Input& in : c.inputs) {
        const QString text = QString::fromUtf8(in.text);
        switch (in.how) {
            case How::Keys:
                typeKeys(field, text);
                break;
            case How::Ime:
                commitIme(field, text);
                break;
            case How::Paste:
                paste(field, text);
                break;
        }
    }
    EXPECT_EQ(dlg.id->lineEdit()->text(), QString::fromUtf8(c.expected)) << c.what;
    EXPECT_EQ(dlg.id->getText(), sjis(c.expected)) << c.what;
    // getText() without a capacity cuts at the text length and would hide an overrun; a capacity
    // of 100 shows all that the field holds.
    EXPECT_LE(dlg.id->getText(100).size(), 12u) << c.what;
}

// The limit counts bytes, not characters. In the mixed case abc and four kana make 3 + 8 = 11
// bytes; a fifth kana would make 13 and is refused, while x brings it to exactly 12. The paste
// after a has 11 bytes left, so five kana fit and one byte stays free.
INSTANTIATE_TEST_SUITE_P(
    Kit, Typing,
    ::testing::Values(
        TypingCase{"ASCII stops at 12", {{How::Keys, "abcdefghijklmnop"}}, "abcdefghijkl"},
        TypingCase{
            "kanji and kana count two bytes each", {{How::Keys, "あいうえおかき"}}, "あいうえおか"},
        TypingCase{
            "a double-byte character that would make 13 is refused, a single byte still fits",
            {{How::Keys, "abcあいうえおx"}},
            "abcあいうえx"},
        TypingCase{
            "half-width katakana count one byte", {{How::Keys, "ｱｲｳｴｵｶｷｸｹｺｻｼｽ"}}, "ｱｲｳｴｵｶｷｸｹｺｻｼ"},
        TypingCase{"Hangul is refused as typed", {{How::Keys, "a한b"}}, "ab"},
        TypingCase{"the euro sign is refused as typed", {{How::Keys, "€1€"}}, "1"},
        TypingCase{"input method commits fill up to the limit",
                   {{How::Ime, "日本語"}, {How::Ime, "入力"}, {How::Ime, "です"}},
                   "日本語入力で"},
        TypingCase{"an input method commit holding an emoji is refused",
                   {{How::Ime, "a😀"}, {How::Keys, "b"}},
                   "b"},
        TypingCase{"a paste holding an emoji is refused",
                   {{How::Paste, "ab😀cd"}, {How::Paste, "xyz"}},
                   "xyz"},
        TypingCase{
            "a paste holding Hangul is refused", {{How::Keys, "1"}, {How::Paste, "한국"}}, "1"},
        TypingCase{"pastes holding CR or LF are refused",
                   {{How::Keys, "x"},
                    {How::Paste, "ab\r\ncd"},
                    {How::Paste, "ab\ncd"},
                    {How::Paste, "ab\rcd"}},
                   "x"},
        TypingCase{
            "a long paste is cut to the limit", {{How::Paste, "0123456789ABCDEF"}}, "0123456789AB"},
        TypingCase{"a long paste never leaves half a double-byte character",
                   {{How::Keys, "a"}, {How::Paste, "あいうえおかき"}},
                   "aあいうえお"}));

// Each refusal of what was typed or pasted beeps once, whole or in part; what is taken, and
// texts that the program sets, are silent.
struct BeepCase {
    const char* what;
    std::vector<Input> inputs;
    int beeps;
};

std::ostream& operator<<(std::ostream& os, const BeepCase& c) {
    return os << c.what;
}

class Beeps : public ::testing::TestWithParam<BeepCase> {};

// Counts the beeps from before the program sets its texts until after the Return key, so those
// steps have to be silent too.
TEST_P(Beeps, ARefusedInputBeeps) {
    const BeepCase& c = GetParam();
    FieldsDlg dlg(13);
    ASSERT_TRUE(dlg.create());
    int beeps = 0;
    kit::setBeepHandler([&] { ++beeps; });
    // Takes two of the twelve bytes, so ten are left for the inputs of each case.
    dlg.id->setText(sjis("ab"));
    dlg.before->setText("\x82");  // half a character, shown with a replacement mark
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    QWidget* field = dlg.id->widget();
    field->setFocus();
    // Puts the cursor behind ab, so that the inputs are added to it.
    QTest::keyClick(field, Qt::Key_End);
    for (const Input& in : c.inputs) {
        const QString text = QString::fromUtf8(in.text);
        if (in.how == How::Paste)
            paste(field, text);
        else if (in.how == How::Ime)
            commitIme(field, text);
        else
            typeKeys(field, text);
    }
    QTest::keyClick(field, Qt::Key_Return);
    kit::setBeepHandler({});
    EXPECT_EQ(beeps, c.beeps) << c.what;
}

// The field already holds two bytes. Fourteen typed digits and letters thus give ten that fit and
// four refusals, one beep each. The paste of sixteen is cut to ten bytes but is a single input, so
// it beeps once.
INSTANTIATE_TEST_SUITE_P(
    Kit, Beeps,
    ::testing::Values(BeepCase{"typing that is taken", {{How::Keys, "cdあ"}}, 0},
                      BeepCase{"a paste that is taken", {{How::Paste, "xyz"}}, 0},
                      BeepCase{"a paste holding a line break", {{How::Paste, "AB\nCD"}}, 1},
                      BeepCase{"a paste holding the euro sign", {{How::Paste, "e€x"}}, 1},
                      BeepCase{"each key past the limit", {{How::Keys, "0123456789abcd"}}, 4},
                      BeepCase{"a paste cut to the limit", {{How::Paste, "0123456789ABCDEF"}}, 1},
                      BeepCase{"a refused input method commit", {{How::Ime, "a😀"}}, 1},
                      BeepCase{"a key the code page cannot hold", {{How::Keys, "a한b"}}, 1}));

// A Windows edit field shows the beginning of a text set into it, however long.
TEST(Edit, ALongTextSetByTheProgramShowsItsBeginning) {
    FieldsDlg dlg(13);
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    const QString longId = QString::fromUtf8("ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴ");
    // Longer than the field's limit of 70 bytes, as the 40 bytes of the long ID are over its 12:
    // setText has to take both in full.
    const QString longMemo = QString(70, QChar('m')) + QStringLiteral("END");
    for (kit::Edit* e : {dlg.id, dlg.before}) {
        const QString text = e == dlg.id ? longId : longMemo;
        e->setText(sjis(text.toStdString()));
        QLineEdit* field = e->lineEdit();
        // The text must be wider than the field, or nothing could scroll and the cursor checks
        // below would pass without proving anything.
        ASSERT_GT(field->fontMetrics().horizontalAdvance(text), field->width()) << "too short";
        EXPECT_EQ(field->cursorPosition(), 0);
        // The cursor stands at the first character, at the field's left edge: not scrolled.
        EXPECT_LT(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
                  field->fontMetrics().horizontalAdvance(text.left(1)));
        // Checked again with the focus, since receiving it must not move the view to the end of
        // the text either.
        field->setFocus();
        EXPECT_LT(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
                  field->fontMetrics().horizontalAdvance(text.left(1)));
    }
}

// The limit applies to what the user adds, not to what the program sets or to making a text
// shorter. The text starts at 20 bytes in a field that allows 12 and is brought down step by step.
TEST(Edit, TextSetByTheProgramIsNotBoundByTheLimitAndCanBeShortened) {
    FieldsDlg dlg(13);
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    const std::string twenty = sjis("あいうえおかきくけこ");
    dlg.id->setText(twenty);
    QLineEdit* field = dlg.id->lineEdit();
    EXPECT_EQ(field->text(), QString::fromUtf8("あいうえおかきくけこ"));
    EXPECT_EQ(dlg.id->getText(100), twenty);
    // The default capacity is the text length: 12 bytes, whole characters.
    EXPECT_EQ(dlg.id->getText(), sjis("あいうえおか"));

    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    typeKeys(field, "x");
    EXPECT_EQ(dlg.id->getText(100), twenty) << "typing must not make a long text longer";

    // Takes away one whole character of two bytes and leaves 18, which is still over 12, so the
    // next x is refused as well.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(dlg.id->getText(100), sjis("あいうえおかきくけ"));
    typeKeys(field, "x");
    EXPECT_EQ(dlg.id->getText(100), sjis("あいうえおかきくけ")) << "still over the limit";

    // Four more characters go, from nine to five, which is 10 bytes. Then x and y fill the field
    // to 12 and z is refused.
    for (int i = 0; i < 4; ++i) QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(dlg.id->getText(100), sjis("あいうえお"));
    typeKeys(field, "xyz");
    EXPECT_EQ(dlg.id->getText(100), sjis("あいうえおxy"));

    // Replacing the whole long text with something short is always possible.
    dlg.id->setText(twenty);
    // The limit is measured on the text that would result, and with everything selected that is
    // the single new letter.
    field->selectAll();
    typeKeys(field, "a");
    EXPECT_EQ(dlg.id->getText(100), "a");
}

// The parameter is a stored text in raw bytes, at least one of which does not decode in code page
// 932.
class Undecodable : public ::testing::TestWithParam<const char*> {};

TEST_P(Undecodable, ShownWithReplacementMarksAndGivenBackUnchangedWhenNotEdited) {
    const std::string stored = GetParam();
    FieldsDlg dlg(71);
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    // Both fields get the same bytes, so the one left alone shows what the edit did to the other.
    dlg.before->setText(stored);
    dlg.after->setText(stored);
    EXPECT_TRUE(dlg.before->lineEdit()->text().contains(QChar(0xFFFD)))
        << dlg.before->lineEdit()->text().toStdString();
    EXPECT_EQ(dlg.before->getText(), stored);

    // The user edits one field; the other still gives back its bytes.
    QLineEdit* edited = dlg.before->lineEdit();
    edited->setFocus();
    QTest::keyClick(edited, Qt::Key_End);
    typeKeys(edited, "z");
    EXPECT_EQ(dlg.after->getText(), stored);
    // After an edit the bytes are made anew from the text shown. A replacement mark has no code in
    // code page 932 and becomes a question mark, so the result is valid but no longer the stored
    // text.
    const std::string typed = dlg.before->getText();
    EXPECT_NE(typed, stored + "z");
    EXPECT_TRUE(settings::isValidCp932(typed)) << typed;
    EXPECT_EQ(typed.back(), 'z');
    EXPECT_NE(typed.find('?'), std::string::npos) << "each mark stands for one unknown byte";
}

// Among the cases are a lead byte followed by a space, which cannot complete it, and a lead byte
// at the very end. The literal with \x80 is split because the letters c and d would otherwise be
// read as further hex digits.
INSTANTIATE_TEST_SUITE_P(Kit, Undecodable,
                         ::testing::Values("\x81\x20", "\xFF",
                                           "ab\x80"
                                           "cd",
                                           "\xA0", "x\xFD", "tail\x81"));

TEST(Edit, PasswordFieldHidesItsText) {
    struct Dlg : kit::Dialog {
        Dlg() : kit::Dialog(nullptr, resources::kNetDialog) { pass = make<kit::Edit>(772, 9); }
        kit::Edit* pass;
    } dlg;
    ASSERT_TRUE(dlg.create());
    dlg.pass->setText("secret");
    // Dlg asks for no echo mode itself, so hiding the text has to come with the template item.
    // getText() still gives the real text and not the masking characters.
    EXPECT_EQ(dlg.pass->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.pass->getText(), "secret");
}

}  // namespace
}  // namespace peliron::test
