// The net settings dialog on the real widgets: the fill, the loading of a net's fields,
// Register, Delete, closing, and the doors to the patrol and PAD processing settings.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogfactory.h"
#include "dialogs/netdlg.h"
#include "kit/byteedit.h"
#include "kit/dialog.h"
#include "kit/text.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/profile.h"
#include "tests/kit/kit_support.h"
#include "tests/support/support.h"

namespace peliron::dialogs {
namespace {

// The net's name is a combo box: netBox() reaches its list through this id and nameEdit() the text
// field inside it.
constexpr int kName = 769;
constexpr int kNetHead = 770, kLoginId = 771, kPassword = 772, kPrevMemo = 773, kPostMemo = 774;
// Item 2 is also the result that ClosingWritesNothing expects from Escape and from the window's
// own close, so the three ways out look the same to a caller.
constexpr int kClose = 2, kRegister = 775, kDelete = 776, kPatrol = 777, kPad = 778;
// The order here is the order of a Fields value. shown() reads and typeFields() types by this
// index, and stored() lists its keys in the same order, so a reordering has to be made in all of
// them and in the k...Fields constants below.
constexpr int kFieldItems[] = {kNetHead, kLoginId, kPassword, kPrevMemo, kPostMemo};

using test::sjis;

// The net list and three nets, each with its five fields; Alpha has patrol settings too.
const std::string kThreeNets =
    "[PELIRON]\r\nHideTerm=HIDETERM.EXE\r\n"
    "[Entry]\r\n1=Alpha\r\n2=Beta\r\n3=Gamma\r\n"
    "[Alpha]\r\nNetHead=AL\r\nLoginID=alice\r\nPassword=a-pass\r\nPrevMemo=a before\r\n"
    "PostMemo=a after\r\nNewsMail=0\r\nDealSIM=1\r\n"
    "[Beta]\r\nNetHead=BE\r\nLoginID=bob\r\nPassword=b-pass\r\nPrevMemo=b before\r\n"
    "PostMemo=b after\r\n"
    "[Gamma]\r\nNetHead=GA\r\nLoginID=gina\r\nPassword=g-pass\r\nPrevMemo=g before\r\n"
    "PostMemo=g after\r\n";

using Fields = std::vector<std::string>;
// These three repeat the values in kThreeNets; a change to a section there needs the same change
// here.
const Fields kAlphaFields{"AL", "alice", "a-pass", "a before", "a after"};
const Fields kBetaFields{"BE", "bob", "b-pass", "b before", "b after"};
const Fields kGammaFields{"GA", "gina", "g-pass", "g before", "g after"};
const Fields kNoFields{"", "", "", "", ""};

// A name other than Alpha or Beta gets Gamma's fields, so pass only the names of kThreeNets.
const Fields& fieldsOf(const std::string& net) {
    return net == "Alpha" ? kAlphaFields : net == "Beta" ? kBetaFields : kGammaFields;
}

// Writes list entries without sections for them: netList(2) is "[Entry]\r\n1=net1\r\n2=net2\r\n".
// A net from it therefore has no stored fields until one is registered.
std::string netList(int n) {
    std::string s = "[Entry]\r\n";
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + "=net" + std::to_string(i) + "\r\n";
    return s;
}

// The keys of a section in file order.
std::vector<std::string> keysOf(const std::string& file, std::string_view section) {
    // Parses the text it is handed instead of asking the store, so the order checked is the order
    // of the bytes on disk.
    return settings::Document::parse(file).keyNames(section);
}

// A file that refuses to replace the settings file while `failing` is set.
class FlakyFileSystem : public settings::FileSystem {
  public:
    // Set from the start: the dialog can still open and read its nets, and the first attempt to
    // replace the file is what fails. A test clears it to let a later attempt through.
    bool failing = true;
    // Fails the way rename(2) does, with -1 and errno set, and without touching either path, so
    // the settings file keeps its old bytes.
    int rename(const char* from, const char* to) override {
        if (failing) {
            errno = EACCES;
            return -1;
        }
        return FileSystem::rename(from, to);
    }
};

// Drives the dialog with key and mouse events and checks it from three sides: the widgets (listed,
// shown, nameText), the bytes of the file (ini) and the values read back through store_ (stored).
// A test usually needs more than one of them, since the widgets can hold text that the file does
// not.
class NetDialog : public test::SettingsFixture {
  protected:
    // A dialog made, filled and shown, without its modal loop.
    std::unique_ptr<TPelironNetDlg> open(settings::Store* store = nullptr) {
        // A test passes its own store to put a special FileSystem under the dialog. The maker of
        // the child dialogs gets the same store, so parent and children work on one file. The
        // tests declare their store before the dialog, which makes it outlive the dialog.
        settings::Store& s = store ? *store : store_;
        auto d = std::make_unique<TPelironNetDlg>(nullptr, 34, s, app::dialogMaker(s));
        EXPECT_TRUE(d->create());
        // A failed create() is only recorded by the EXPECT above and does not stop the function,
        // hence the check before the window is used.
        if (QDialog* w = d->dialogWidget()) {
            w->show();
            w->activateWindow();
            // Qt gives a widget the keyboard focus only in an active window, so the focus changes
            // in type() and in the Enter tests depend on this wait.
            EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        }
        return d;
    }

    // The cast is unchecked: kName has to stay a combo box in the template, or every helper built
    // on this one breaks.
    static QComboBox* netBox(const TPelironNetDlg& d) {
        return static_cast<QComboBox*>(d.item(kName));
    }
    static kit::ByteLineEdit* nameEdit(const TPelironNetDlg& d) {
        // Holds only while the combo box's editor is a kit::ByteLineEdit, whose bytes(),
        // setBytes() and limit() the tests use; a plain QLineEdit there would make the cast
        // invalid.
        return static_cast<kit::ByteLineEdit*>(netBox(d)->lineEdit());
    }
    static kit::ByteLineEdit* field(const TPelironNetDlg& d, int id) {
        // item(kName) is the combo box itself, not a line edit, so the name takes the way through
        // its editor. This lets type() and the loops over items treat the name like the five
        // fields.
        if (id == kName) return nameEdit(d);
        return static_cast<kit::ByteLineEdit*>(d.item(id));
    }
    // Returns the text in the file's encoding, so it compares directly with sjis() strings and
    // with names read from the store, even one that ends in half a character.
    static std::string nameText(const TPelironNetDlg& d) { return nameEdit(d)->bytes(); }

    // Reads the widgets and not the store, which is how the tests tell text that was typed from
    // text that was registered.
    static Fields shown(const TPelironNetDlg& d) {
        Fields f;
        for (int id : kFieldItems) f.push_back(field(d, id)->bytes());
        return f;
    }
    static std::vector<std::string> listed(const TPelironNetDlg& d) {
        std::vector<std::string> names;
        // An entry that has no CP932 form becomes "?", so the comparison with the expected names
        // fails visibly instead of the helper breaking off.
        for (int i = 0; i < netBox(d)->count(); ++i)
            names.push_back(kit::toCp932(netBox(d)->itemText(i)).value_or("?"));
        return names;
    }
    // A key that is absent gives "<missing>" while "PostMemo=" gives an empty string. The tests
    // rely on the difference: a field registered empty must still leave its key in the section.
    Fields stored(std::string_view net) const {
        Fields f;
        for (std::string_view k :
             {settings::key::NetHead, settings::key::LoginID, settings::key::Password,
              settings::key::PrevMemo, settings::key::PostMemo})
            f.push_back(store_.find(net, k).value_or("<missing>"));
        return f;
    }

    // Replaces the text of a field as the user does: select all, type over it. Text that a
    // keyboard cannot give directly comes through the input method, as Japanese does.
    static void type(QLineEdit* e, const QString& text) {
        e->setFocus(Qt::TabFocusReason);
        e->selectAll();
        // Deletes the selection. It also makes an empty `text` work: the loop below leaves `plain`
        // true, keyClicks() sends nothing, and the field ends up empty.
        QTest::keyClick(e, Qt::Key_Backspace);
        bool plain = true;
        // Printable ASCII runs from 0x20 to 0x7E. One character outside it sends the whole text
        // through the input method: "Delta" is typed key by key, while "ＫＳ" is committed in one
        // event.
        for (QChar c : text) plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7F;
        if (plain) {
            QTest::keyClicks(e, text);
        } else {
            QInputMethodEvent ime;
            ime.setCommitString(text);
            QApplication::sendEvent(e, &ime);
        }
    }
    static void type(const TPelironNetDlg& d, int id, std::string_view utf8) {
        // The tests write their text in UTF-8, but the fields give back CP932 bytes, so an
        // expected value that is not ASCII needs sjis() while the typed one does not.
        type(field(d, id), QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    }
    static void typeFields(const TPelironNetDlg& d, const Fields& utf8) {
        // Fewer than five values leave the remaining fields as they are; more than five would read
        // past the end of kFieldItems.
        for (std::size_t i = 0; i < utf8.size(); ++i) type(d, kFieldItems[i], utf8[i]);
    }

    // Picks a list entry as the user does.
    static void pick(const TPelironNetDlg& d, int index) { test::pickEntry(netBox(d), index); }

    // Clicks a push button with the mouse, which also moves the focus to it.
    static void click(const TPelironNetDlg& d, int id) {
        // A real mouse event instead of a call to click(), so the focus leaves the edited field
        // before the button acts, as it does for a user. For a button that opens a modal dialog
        // this returns after that dialog has closed.
        QTest::mouseClick(d.item(id), Qt::LeftButton);
    }
};

// ---- the fill and the loading of the fields

TEST_F(NetDialog, OpensWithTheNetListInKeyOrderAndTheFirstNetShown) {
    writeIni(kThreeNets);
    auto d = open();
    EXPECT_EQ(d->className(), "TPelironNetDlg");
    EXPECT_EQ(listed(*d), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(netBox(*d)->currentIndex(), 0);
    EXPECT_EQ(nameText(*d), "Alpha");
    EXPECT_EQ(shown(*d), kAlphaFields);
    // The password is hidden on the screen only; shown() above still read "a-pass" from the same
    // field.
    EXPECT_EQ(field(*d, kPassword)->echoMode(), QLineEdit::Password);
    // Opening must not rewrite the file, not even with the same values in another layout.
    EXPECT_EQ(ini(), kThreeNets);
}

TEST_F(NetDialog, ANameLongerThanTheListHoldsIsListedCutWithAWarningNamingIt) {
    // Ten bytes over the 50 that a listed name may have: the list shows the first 50, while the
    // warning quotes the full 60 so that the user can find the entry in the file.
    const std::string sixty(60, 'n');
    writeIni("[Entry]\r\n1=Alpha\r\n2=" + sixty + "\r\n");
    ::testing::internal::CaptureStderr();
    // The warning is printed while the list is filled, so the dialog has to be opened between the
    // start and the end of the capture.
    auto d = open();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(listed(*d), (std::vector<std::string>{"Alpha", std::string(50, 'n')}));
    EXPECT_NE(err.find("PELIRON: warning: entry 2 of the net list, \"" + sixty +
                       "\", is longer than 50 bytes"),
              std::string::npos)
        << err;
    // "Alpha" fits, so the warning must name the long entry alone.
    EXPECT_EQ(err.find("entry 1"), std::string::npos) << err;
}

TEST_F(NetDialog, EachFieldTakesOneByteLessThanItsTextLength) {
    auto d = open();
    struct Case {
        int item;
        int limit;
    } cases[] = {{kName, 50},    {kNetHead, 4},   {kLoginId, 16},
                 {kPassword, 8}, {kPrevMemo, 70}, {kPostMemo, 70}};
    // The limit counts bytes, not characters: the 4 of NetHead are used up by the two double-byte
    // characters of "ＫＳ".
    for (const Case& c : cases) EXPECT_EQ(field(*d, c.item)->limit(), c.limit) << c.item;
}

TEST_F(NetDialog, WithoutASettingsFileEverythingOpensEmptyAndNothingIsWritten) {
    auto d = open();
    EXPECT_EQ(netBox(*d)->count(), 0);
    EXPECT_EQ(netBox(*d)->currentIndex(), -1);
    EXPECT_EQ(nameText(*d), "");
    EXPECT_EQ(shown(*d), kNoFields);
    // Reading a missing file must not create it; the file comes into being with the first
    // Register.
    EXPECT_FALSE(iniExists());
}

TEST_F(NetDialog, PickingANetShowsItsStoredFieldsAndDropsUnregisteredEdits) {
    writeIni(kThreeNets);
    auto d = open();
    // These edits live in the widgets alone. Picking Beta replaces them, and going back to Alpha
    // must bring up the stored values and not the typed ones.
    typeFields(*d, {"xx", "changed", "secret", "memo", "memo"});
    pick(*d, 1);
    EXPECT_EQ(nameText(*d), "Beta");
    EXPECT_EQ(shown(*d), kBetaFields);
    pick(*d, 0);
    EXPECT_EQ(shown(*d), kAlphaFields);
    // Picking the net that is already selected shows its stored values again.
    type(*d, kLoginId, "changed again");
    // The index stays 0 here, so the reload cannot depend on the index changing; it has to follow
    // the user's pick itself.
    pick(*d, 0);
    EXPECT_EQ(shown(*d), kAlphaFields);
    pick(*d, 2);
    EXPECT_EQ(shown(*d), kGammaFields);
    EXPECT_EQ(ini(), kThreeNets);
}

TEST_F(NetDialog, MissingKeysShowAsEmptyFields) {
    // Bare has no section at all, and Half has a section with one filled and one empty key. An
    // absent section, an absent key and an empty value all show as an empty field.
    writeIni("[Entry]\r\n1=Bare\r\n2=Half\r\n[Half]\r\nLoginID=h\r\nPostMemo=\r\n");
    auto d = open();
    EXPECT_EQ(shown(*d), kNoFields);
    pick(*d, 1);
    EXPECT_EQ(shown(*d), (Fields{"", "h", "", "", ""}));
}

TEST_F(NetDialog, StoredValuesLongerThanTheirFieldsAreShownCutAndRegisteredCut) {
    const std::string longHead = sjis("Aあい");  // 5 bytes: the cut may not split "い"
    writeIni("[Entry]\r\n1=Long\r\n[Long]\r\nNetHead=" + longHead +
             "\r\nLoginID=" + std::string(20, 'i') + "\r\nPassword=0123456789AB\r\nPrevMemo=" +
             std::string(80, 'p') + "\r\nPostMemo=" + std::string(70, 'q') + "\r\n");
    // "Aあい" is 1 + 2 + 2 = 5 bytes against a limit of 4. Cutting at 4 would leave half of "い", so
    // the cut falls back to 3 bytes. PostMemo has exactly 70 bytes and stays whole, which checks
    // the boundary.
    const Fields cut{sjis("Aあ"), std::string(16, 'i'), "01234567", std::string(70, 'p'),
                     std::string(70, 'q')};
    auto d = open();
    EXPECT_EQ(shown(*d), cut);
    // Register writes what the fields show, so the part of a stored value that did not fit is gone
    // from the file afterwards, even though nobody edited it.
    click(*d, kRegister);
    EXPECT_EQ(stored("Long"), cut);
    EXPECT_EQ(listed(*d), std::vector<std::string>{"Long"});
}

// ---- Register

TEST_F(NetDialog, RegisterIntoAnEmptyListMakesTheFirstNet) {
    // No file is written first, so Register has to create both the file and the [Entry] list.
    auto d = open();
    const std::string name = sjis("草の根ネット");
    type(*d, kName, "草の根ネット");
    typeFields(*d, {"ＫＳ", "user01", "pa ss", "こんにちは", " bye "});
    click(*d, kRegister);
    EXPECT_TRUE(messages_.empty());
    // The whole file is compared to pin the order: the initial values, then the five fields, then
    // [Entry], which comes last because it did not exist yet. " bye " is written in quotes to keep
    // its outer blanks.
    EXPECT_EQ(ini(), "[" + name +
                         "]\r\n"
                         "NewsMail=1\r\nDelMail=1\r\nNewsMess=1\r\nNewsFile=1\r\nNewsGather=1\r\n"
                         "ListAccLog=1\r\nListUser=0\r\nLogMail=0\r\nLogUser=0\r\nLogLast=0\r\n"
                         "LogAccLog=0\r\nLogGather=0\r\nLogFile=0\r\nLogBack=1\r\n"
                         "NetHead=" +
                         sjis("ＫＳ") +
                         "\r\nLoginID=user01\r\nPassword=pa ss\r\n"
                         "PrevMemo=" +
                         sjis("こんにちは") +
                         "\r\nPostMemo=\" bye \"\r\n"
                         "[Entry]\r\n1=" +
                         name + "\r\n");
    // Reading back takes the quotes off again, so the stored PostMemo equals the typed text with
    // its blanks.
    EXPECT_EQ(stored(name), (Fields{sjis("ＫＳ"), "user01", "pa ss", sjis("こんにちは"), " bye "}));
    // The dialog stays open; the list has the net, selected.
    EXPECT_TRUE(d->isOpen());
    EXPECT_EQ(listed(*d), std::vector<std::string>{name});
    EXPECT_EQ(netBox(*d)->currentIndex(), 0);
    EXPECT_EQ(nameText(*d), name);
    // Index 2 is the password: the blank inside "pa ss" survives registering and the reload of the
    // fields.
    EXPECT_EQ(shown(*d)[2], "pa ss");
}

TEST_F(NetDialog, RegisterANewNameAppendsItWithTheInitialValuesAndItsFields) {
    writeIni(kThreeNets);
    auto d = open();
    type(*d, kName, "Delta");
    typeFields(*d, {"DE", "dave", "d-pass", "", "d after"});
    click(*d, kRegister);
    const std::string file = ini();
    // Pins the order of the keys as well as their presence: the initial values are written first
    // and the five fields after them.
    EXPECT_EQ(keysOf(file, "Delta"),
              (std::vector<std::string>{"NewsMail", "DelMail", "NewsMess", "NewsFile", "NewsGather",
                                        "ListAccLog", "ListUser", "LogMail", "LogUser", "LogLast",
                                        "LogAccLog", "LogGather", "LogFile", "LogBack", "NetHead",
                                        "LoginID", "Password", "PrevMemo", "PostMemo"}));
    for (const auto& [key, value] : settings::kInitialNetValues)
        EXPECT_EQ(store_.find("Delta", key), std::string(value)) << key;
    // PrevMemo was left empty and must still be written as a key, otherwise stored() would give
    // "<missing>" here.
    EXPECT_EQ(stored("Delta"), (Fields{"DE", "dave", "d-pass", "", "d after"}));
    EXPECT_EQ(settings::readNetList(store_),
              (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}));
    // The other nets are untouched.
    EXPECT_EQ(stored("Alpha"), kAlphaFields);
    // Alpha has 0 where a new net starts with 1, so initial values written into the wrong section
    // would show here.
    EXPECT_EQ(store_.find("Alpha", "NewsMail"), "0");
    EXPECT_EQ(listed(*d), (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}));
    // A new entry goes to the end of the list, so the selection moves from Alpha at 0 to Delta at
    // 3.
    EXPECT_EQ(netBox(*d)->currentIndex(), 3) << "the registered net is selected";
    EXPECT_EQ(nameText(*d), "Delta");
    EXPECT_EQ(shown(*d), (Fields{"DE", "dave", "d-pass", "", "d after"}));
}

TEST_F(NetDialog, RegisterAListedNameChangesOnlyItsFiveFields) {
    writeIni(kThreeNets);
    auto d = open();
    typeFields(*d, {"A2", "alice2", "newpass", "b2", "a2"});
    click(*d, kRegister);
    // The values change in place: NewsMail and DealSIM keep their position after PostMemo and
    // their values, and the initial values are not applied to a net that is already listed.
    EXPECT_EQ(ini(),
              "[PELIRON]\r\nHideTerm=HIDETERM.EXE\r\n"
              "[Entry]\r\n1=Alpha\r\n2=Beta\r\n3=Gamma\r\n"
              "[Alpha]\r\nNetHead=A2\r\nLoginID=alice2\r\nPassword=newpass\r\nPrevMemo=b2\r\n"
              "PostMemo=a2\r\nNewsMail=0\r\nDealSIM=1\r\n"
              "[Beta]\r\nNetHead=BE\r\nLoginID=bob\r\nPassword=b-pass\r\nPrevMemo=b before\r\n"
              "PostMemo=b after\r\n"
              "[Gamma]\r\nNetHead=GA\r\nLoginID=gina\r\nPassword=g-pass\r\nPrevMemo=g before\r\n"
              "PostMemo=g after\r\n");
    EXPECT_EQ(listed(*d), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(netBox(*d)->currentIndex(), 0);
    EXPECT_EQ(nameText(*d), "Alpha");
}

TEST_F(NetDialog, RegisterAndDeleteChangeTheListAsTheFileHoldsItAtTheSave) {
    // While the dialog is open, a script lists a net of its own (as peliron-ini set Entry 4
    // SCRIPTNET does) or takes one out of the list.
    struct Case {
        const char* what;
        // Gets a store of its own on the same file and runs after the dialog has been filled, so
        // the dialog's list is out of date when the button is clicked.
        std::function<void(settings::Store&)> meanwhile;
        int button;
        const char* typed;  // for Register
        // The expected list, both in the file and in the dialog. SCRIPTNET has to survive as entry
        // 4, so Delta becomes entry 5 instead of taking the number that was free when the dialog
        // opened.
        std::vector<std::string> left;
    } cases[] = {
        {"a net listed, then a new net registered",
         [](settings::Store& s) { ASSERT_TRUE(s.writeString("Entry", "4", "SCRIPTNET")); },
         kRegister,
         "Delta",
         {"Alpha", "Beta", "Gamma", "SCRIPTNET", "Delta"}},
        {"a net listed, then a listed net registered",
         [](settings::Store& s) { ASSERT_TRUE(s.writeString("Entry", "4", "SCRIPTNET")); },
         kRegister,
         "Beta",
         {"Alpha", "Beta", "Gamma", "SCRIPTNET"}},
        {"a net listed, then the selected net deleted",
         [](settings::Store& s) { ASSERT_TRUE(s.writeString("Entry", "4", "SCRIPTNET")); },
         kDelete,
         nullptr,
         {"Beta", "Gamma", "SCRIPTNET"}},
        {"a net taken out, then a new net registered",
         [](settings::Store& s) {
             // Taking Beta out moves Gamma up to entry 2. The dialog still lists three nets, and
             // registering Delta must not bring Beta back.
             settings::Transaction t = s.transaction();
             ASSERT_TRUE(settings::removeNet(t, "Beta"));
             ASSERT_TRUE(t.commit());
         },
         kRegister,
         "Delta",
         {"Alpha", "Gamma", "Delta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeIni(kThreeNets);
        auto d = open();
        // A separate Store stands for the other program: the change reaches the dialog through the
        // file and not through an object that both share.
        settings::Store script(path_);
        c.meanwhile(script);
        // The delete case types nothing and leaves Alpha selected, as it was on opening.
        if (c.typed) type(*d, kName, c.typed);
        click(*d, c.button);
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(settings::readNetList(store_), c.left);
        // The dialog's list follows the file.
        EXPECT_EQ(listed(*d), c.left);
        // A registered net is selected; after a delete, the first.
        const auto at = std::find(c.left.begin(), c.left.end(), c.typed ? c.typed : c.left.front());
        // Delta in the first case is found at position 4. With nothing typed, the search is for
        // the first remaining name, which gives 0.
        EXPECT_EQ(netBox(*d)->currentIndex(), static_cast<int>(at - c.left.begin()));
        EXPECT_EQ(nameText(*d), c.typed ? std::string(c.typed) : c.left.front());
    }
}

// Runs `meanwhile` once, as the first commit through it asks for its lock: another writer's
// commit then lands between the dialog's read of the file and its own commit.
class BetweenReadAndCommit : public settings::FileSystem {
  public:
    // Empty once it has run, which is how the test sees that a commit really asked for the lock.
    std::function<void()> meanwhile;
    int flock(int fd, int operation) override {
        // The hook runs before the lock is taken: run afterwards, the other writer would wait for
        // a lock held by this same thread. The exchange empties it before calling it, so a commit
        // that is tried again does not write the competing entry a second time.
        if ((operation & LOCK_EX) != 0 && meanwhile) std::exchange(meanwhile, nullptr)();
        return FileSystem::flock(fd, operation);
    }
};

TEST_F(NetDialog, RegisterAndDeleteRunAgainOnAListThatChangedAsTheyCommitted) {
    struct Case {
        const char* what;
        int button;
        const char* typed;
        std::vector<std::string> left;
    } cases[] = {
        {"a new net registered",
         kRegister,
         "Delta",
         {"Alpha", "Beta", "Gamma", "SCRIPTNET", "Delta"}},
        {"a listed net registered", kRegister, "Beta", {"Alpha", "Beta", "Gamma", "SCRIPTNET"}},
        {"the selected net deleted", kDelete, nullptr, {"Beta", "Gamma", "SCRIPTNET"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeIni(kThreeNets);
        BetweenReadAndCommit fs;
        settings::Store store(path_, fs);
        // Opened and typed into before the hook is set, so that the commit caused by the click is
        // the one interrupted.
        auto d = open(&store);
        if (c.typed) type(*d, kName, c.typed);
        fs.meanwhile = [this] {
            // Goes through a plain Store without this file system, so the competing write takes
            // the real lock and lands at once.
            ASSERT_TRUE(settings::Store(path_).writeString("Entry", "4", "SCRIPTNET"));
        };
        click(*d, c.button);
        // A hook still set would mean that no competing write took place, and the checks below
        // would prove nothing about the retry.
        EXPECT_FALSE(fs.meanwhile) << "no commit took the lock";
        EXPECT_TRUE(messages_.empty());
        // The first attempt was worked out from three entries. Committed as it stood, it would put
        // Delta at entry 4 and lose SCRIPTNET; it has to be worked out again from the new list.
        EXPECT_EQ(settings::readNetList(store_), c.left);
        EXPECT_EQ(listed(*d), c.left);
        // The section goes or comes with the entry.
        if (c.button == kRegister)
            EXPECT_TRUE(store_.find(c.typed, settings::key::NetHead)) << c.typed << ": no section";
        else
            EXPECT_FALSE(store_.find("Alpha", settings::key::LoginID)) << "Alpha's section stayed";
    }
}

TEST_F(NetDialog, AHandEditedListKeepsEveryByteThatRegisterAndDeleteDoNotChange) {
    // Comments, a blank line, padding and an entry that ends in half a double-byte character,
    // and [Entry] between the program section and the nets.
    const std::string head =
        "[PELIRON]\r\nHideTerm=HIDETERM.EXE\r\n; my nets\r\n[Entry]\r\n; in patrol order\r\n"
        "1 = Alpha \r\n\r\n2=Bad\x81\r\n3=Gamma\r\n; end of the list\r\n";
    const std::string alpha = "[Alpha]\r\nNetHead=AL\r\nLoginID=alice\r\n";
    const std::string gamma = "[Gamma]\r\nNetHead=GA\r\nLoginID=gina\r\n";
    // Edits a copy of `head`, so the cases do not build on each other. `from` has to occur in it:
    // otherwise find() gives npos and replace() throws.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string h = head;
        h.replace(h.find(from), from.size(), to);
        return h;
    };

    // Register a new net: the entry after the last one, the section at the end.
    writeIni(head + alpha + gamma);
    auto d = open();
    type(*d, kName, "Delta");
    typeFields(*d, {"DE", "dave", "", "", ""});
    click(*d, kRegister);
    EXPECT_TRUE(messages_.empty());
    // The new entry follows "3=Gamma" directly and stays ahead of the closing comment. The padded
    // "1 = Alpha " line and the blank line must come through unchanged.
    const std::string withDelta = replaced("3=Gamma\r\n", "3=Gamma\r\n4=Delta\r\n") + alpha + gamma;
    EXPECT_EQ(settings::testing::escaped(ini().substr(0, withDelta.size())),
              settings::testing::escaped(withDelta));
    // Nine bytes are the header alone: "[Delta]" is 7 and the line end 2. The keys under it are
    // checked through the store.
    EXPECT_EQ(ini().substr(withDelta.size(), 9), "[Delta]\r\n");
    EXPECT_EQ(stored("Delta"), (Fields{"DE", "dave", "", "", ""}));

    // Deleting moves the later entries up, and an entry that moves is written again. Without Gamma
    // nothing moves; without the Bad entry Gamma goes from 3 to 2; without Alpha the Bad entry
    // would have to become number 1, but it ends in half a character and cannot be written, so the
    // whole delete is refused.
    struct Case {
        const char* what;
        int picked;
        std::string after;  // empty: refused, naming the entry that cannot move
    } cases[] = {
        {"the last net: its line and its section go", 2, replaced("3=Gamma\r\n", "") + alpha},
        {"the entry that cannot be written again: the one after it moves up", 1,
         replaced("2=Bad\x81\r\n3=Gamma\r\n", "2=Gamma\r\n") + alpha + gamma},
        {"the first net, which would move that entry", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeIni(head + alpha + gamma);
        messages_.clear();
        d = open();
        // The first net is already selected on opening, so index 0 needs no pick.
        if (c.picked != 0) pick(*d, c.picked);
        click(*d, kDelete);
        // A refused delete must leave the file as it was, with Alpha's entry and section both
        // still there.
        const std::string expected = c.after.empty() ? head + alpha + gamma : c.after;
        EXPECT_EQ(settings::testing::escaped(ini()), settings::testing::escaped(expected));
        EXPECT_EQ(listed(*d).size(), c.after.empty() ? 3u : 2u);
        // ASSERT and not EXPECT, because the check below reads messages_[0].
        ASSERT_EQ(messages_.size(), c.after.empty() ? 1u : 0u);
        if (c.after.empty()) {
            EXPECT_TRUE(
                messages_[0].text.contains(QStringLiteral("ネット一覧の 2 番のネット \"Bad")))
                << messages_[0].text.toStdString();
        }
    }
}

TEST_F(NetDialog, RegisterMatchesListedNamesAsWholesIgnoringOnlyLatinCase) {
    // "BETA" and "bEtA" differ from a listed name in case alone and must find it. "Bet" is a
    // beginning of "Beta" and "BetaNet" an extension of it, so a comparison of prefixes in either
    // direction would fail here.
    struct Case {
        const char* typed;
        bool isNew;
        const char* section;  // where the fields go
    } cases[] = {
        {"BETA", false, "Beta"},      {"bEtA", false, "Beta"},  {"Bet", true, "Bet"},
        {"BetaNet", true, "BetaNet"}, {"Beta2", true, "Beta2"},
    };
    for (const Case& c : cases) {
        writeIni(kThreeNets);
        const auto sectionsBefore = settings::Document::parse(ini()).sectionNames();
        auto d = open();
        type(*d, kName, c.typed);
        typeFields(*d, {"n", "id", "pw", "m1", "m2"});
        click(*d, kRegister);
        const std::string file = ini();
        const auto sections = settings::Document::parse(file).sectionNames();
        std::vector<std::string> names{"Alpha", "Beta", "Gamma"};
        if (c.isNew) names.push_back(c.typed);
        // Registering "BETA" keeps the spelling "Beta" in the list; the typed one is not taken
        // over.
        EXPECT_EQ(settings::readNetList(store_), names) << c.typed;
        EXPECT_EQ(listed(*d), names) << c.typed;
        // A section named "BETA" beside "Beta" would raise the count by one, so this catches
        // fields written under the typed spelling.
        EXPECT_EQ(sections.size(), sectionsBefore.size() + (c.isNew ? 1 : 0)) << c.typed;
        EXPECT_EQ(stored(c.section), (Fields{"n", "id", "pw", "m1", "m2"})) << c.typed;
        // A listed net keeps its patrol settings; a new one starts from the initial values.
        EXPECT_EQ(store_.find(c.section, "NewsMail"),
                  c.isNew ? std::optional<std::string>("1") : std::nullopt)
            << c.typed;
        // Beta keeps its values only when a similar but different name was registered; in the
        // other cases its fields are what Register changed.
        if (c.isNew) {
            EXPECT_EQ(stored("Beta"), kBetaFields) << c.typed;
        }
        EXPECT_EQ(stored("Alpha"), kAlphaFields) << c.typed;
    }
}

TEST_F(NetDialog, TypingAnotherListedNameRegistersTheTypedFieldsUnderThatName) {
    for (bool byEnter : {false, true}) {
        writeIni(kThreeNets);
        auto d = open();
        const Fields typed{"B2", "bob2", "pw2", "m1", "m2"};
        typeFields(*d, typed);
        // The name is typed after the fields on purpose: typing a listed name must not load that
        // net's stored values over them, as picking it from the list would.
        type(*d, kName, "Beta");
        if (byEnter)
            QTest::keyClick(nameEdit(*d), Qt::Key_Return);
        else
            click(*d, kRegister);
        EXPECT_EQ(stored("Beta"), typed) << byEnter;
        EXPECT_EQ(stored("Alpha"), kAlphaFields) << byEnter;
        // Alpha was selected until now; registering under Beta's name moves the selection to Beta.
        EXPECT_EQ(netBox(*d)->currentIndex(), 1) << byEnter;
        EXPECT_EQ(nameText(*d), "Beta") << byEnter;
        EXPECT_EQ(shown(*d), typed) << byEnter;
    }
}

TEST_F(NetDialog, EnterInAnyFieldRegisters) {
    for (int item : {kName, kNetHead, kLoginId, kPassword, kPrevMemo, kPostMemo}) {
        writeIni(kThreeNets);
        auto d = open();
        type(*d, kName, "Delta");
        typeFields(*d, {"1", "2", "3", "4", "5"});
        // typeFields() leaves the focus in the last field, so it is moved to the field under test
        // before Enter is pressed there.
        field(*d, item)->setFocus();
        QTest::keyClick(field(*d, item), Qt::Key_Return);
        EXPECT_EQ(settings::readNetList(store_),
                  (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}))
            << item;
        EXPECT_EQ(stored("Delta"), (Fields{"1", "2", "3", "4", "5"})) << item;
        EXPECT_TRUE(d->isOpen()) << item;
        // The result stays 0 because Enter stores the net without ending the dialog.
        EXPECT_EQ(d->result(), 0) << item;
    }
}

TEST_F(NetDialog, RegisterWithAnEmptyNameDoesNothing) {
    // The empty string stands for no settings file. It has to come first, since the file written
    // for the second case would otherwise still be there.
    for (const std::string& file : {std::string(), kThreeNets}) {
        if (!file.empty()) writeIni(file);
        auto d = open();
        type(*d, kName, "");
        typeFields(*d, {"1", "2", "3", "4", "5"});
        click(*d, kRegister);
        EXPECT_EQ(iniExists(), !file.empty());
        if (!file.empty()) {
            EXPECT_EQ(ini(), file);
        }
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(listed(*d).size(), file.empty() ? 0u : 3u);
    }
}

TEST_F(NetDialog, NamesThatCannotNameASectionAreRefusedWithAMessage) {
    struct Case {
        const char* what;
        // A std::string and not a char pointer, because one name contains a NUL: it is built with
        // its length of 5 and would otherwise end after "ab".
        std::string name;
        bool typed;  // typed by the user, or put there by the program
        // The default text fits the names that cannot be written. The last two cases replace it,
        // since their names could be written but belong to the program's own sections.
        const char* says = "設定ファイルに書けません";
    } cases[] = {
        {"blanks only", "   ", true},
        {"a tab", "\t", false},
        {"a CR", "ab\rcd", false},
        {"an LF", "ab\ncd", false},
        {"a NUL", std::string("ab\0cd", 5), false},
        {"half a double-byte character", "ab\x82", false},
        {"the program section", "PELIRON", true, "自身の設定のセクション名"},
        {"the net list, in another case, with blanks", " eNTRY ", true, "自身の設定のセクション名"},
    };
    for (const Case& c : cases) {
        writeIni(kThreeNets);
        messages_.clear();
        auto d = open();
        // Control characters and half a character cannot be produced by typing, so those names are
        // put into the field as bytes.
        if (c.typed)
            type(nameEdit(*d), QString::fromStdString(c.name));
        else
            nameEdit(*d)->setBytes(c.name);
        // Makes sure that the field took the name unchanged; otherwise the refusal below would be
        // about a different name.
        ASSERT_EQ(nameText(*d), c.name) << c.what;
        typeFields(*d, {"1", "2", "3", "4", "5"});
        click(*d, kRegister);
        EXPECT_EQ(ini(), kThreeNets) << c.what;
        ASSERT_EQ(messages_.size(), 1u) << c.what;
        EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("ネット名"))) << c.what;
        EXPECT_TRUE(messages_[0].text.contains(QString::fromUtf8(c.says))) << c.what;
        EXPECT_EQ(listed(*d).size(), 3u) << c.what;
        EXPECT_TRUE(d->isOpen()) << c.what;
        EXPECT_EQ(nameText(*d), c.name) << c.what;
        // After a refusal the typed text has to stay, so the user can correct the name without
        // entering the five fields again.
        EXPECT_EQ(shown(*d), (Fields{"1", "2", "3", "4", "5"})) << c.what;
    }
}

TEST_F(NetDialog, AFullNetListTakesNoNewNetButStillStoresAListedNetsFields) {
    // Fills the list to its limit with net1 to net126, so "net127" is the first name that has no
    // place.
    writeIni(netList(settings::kMaxNets));
    const std::string full = ini();
    auto d = open();
    ASSERT_EQ(netBox(*d)->count(), settings::kMaxNets);

    type(*d, kName, "net127");
    typeFields(*d, {"1", "2", "3", "4", "5"});
    click(*d, kRegister);
    EXPECT_EQ(ini(), full);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("126")));
    EXPECT_EQ(netBox(*d)->count(), settings::kMaxNets);
    EXPECT_EQ(nameText(*d), "net127");
    EXPECT_EQ(shown(*d), (Fields{"1", "2", "3", "4", "5"}));

    // Differs from net126 in case alone, so it counts as listed and the limit does not apply. The
    // fields still hold what was typed for the refused net127.
    type(*d, kName, "NET126");
    click(*d, kRegister);
    // Still the one message from net127: this Register went through without a complaint.
    EXPECT_EQ(messages_.size(), 1u);
    // net126 was listed without a section, so Register has to make the section as well as fill it.
    EXPECT_EQ(stored("net126"), (Fields{"1", "2", "3", "4", "5"}));
    const auto names = settings::readNetList(store_);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(settings::kMaxNets));
    EXPECT_EQ(names.back(), "net126");
}

TEST_F(NetDialog, AFailedCommitKeepsTheDialogOpenWithEverythingTyped) {
    writeIni(kThreeNets);
    FlakyFileSystem fs;
    settings::Store flaky(path_, fs);
    auto d = open(&flaky);

    type(*d, kName, "Delta");
    typeFields(*d, {"DE", "dave", "d-pw", "m1", "m2"});
    click(*d, kRegister);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains(QString::fromStdString(path_)));
    // The message names the file that could not be written, but must not show the password that
    // was typed.
    EXPECT_FALSE(messages_[0].text.contains(QStringLiteral("d-pw")));
    EXPECT_EQ(ini(), kThreeNets);
    EXPECT_TRUE(d->isOpen());
    // The dialog's list follows the file, so a net whose commit failed must not appear in it.
    EXPECT_EQ(listed(*d), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(nameText(*d), "Delta");
    EXPECT_EQ(shown(*d), (Fields{"DE", "dave", "d-pw", "m1", "m2"}));

    // Delete fails the same way and leaves the list and the selection.
    click(*d, kDelete);
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(ini(), kThreeNets);
    EXPECT_EQ(listed(*d), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    // Typing "Delta" did not move the selection, so Delete was aimed at Alpha, and Alpha stays
    // selected after the failure.
    EXPECT_EQ(netBox(*d)->currentIndex(), 0);
    EXPECT_EQ(shown(*d), (Fields{"DE", "dave", "d-pw", "m1", "m2"}));

    // Once the file can be written, the same Register stores the net once.
    fs.failing = false;
    // Nothing is typed again: the name and the fields kept from the failed attempt are enough, and
    // the failures left no trace that would list Delta twice.
    click(*d, kRegister);
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(settings::readNetList(store_),
              (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}));
    EXPECT_EQ(listed(*d), (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}));
    EXPECT_EQ(stored("Delta"), (Fields{"DE", "dave", "d-pw", "m1", "m2"}));
}

TEST_F(NetDialog, ASettingsFileThatCannotBeMadeIsReportedAndNothingIsLost) {
    // The settings file's directory would have to be made under a regular file.
    test::writeFile((dir_ / "plain"), "x");
    // "plain" is a regular file, so the directory "windows" cannot be made under it. The first
    // Register therefore fails before there is any settings file.
    settings::Store broken((dir_ / "plain") + "/windows/PELIRON.INI");
    auto d = open(&broken);
    type(*d, kName, "Alpha");
    typeFields(*d, {"1", "2", "3", "4", "5"});
    click(*d, kRegister);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains(QString::fromStdString(broken.path())));
    EXPECT_TRUE(d->isOpen());
    EXPECT_EQ(netBox(*d)->count(), 0);
    EXPECT_EQ(nameText(*d), "Alpha");
    EXPECT_EQ(shown(*d), (Fields{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(test::readFile((dir_ / "plain")), "x");
}

// ---- Delete

TEST_F(NetDialog, DeleteRemovesTheSelectedNetAndMovesTheOthersUp) {
    struct Case {
        int picked;
        const char* removed;
        std::vector<std::string> left;
        Fields firstFields;
    } cases[] = {
        {0, "Alpha", {"Beta", "Gamma"}, kBetaFields},
        {1, "Beta", {"Alpha", "Gamma"}, kAlphaFields},
        {2, "Gamma", {"Alpha", "Beta"}, kAlphaFields},
    };
    for (const Case& c : cases) {
        writeIni(kThreeNets);
        auto d = open();
        if (c.picked != 0) pick(*d, c.picked);
        click(*d, kDelete);
        const std::string file = ini();
        EXPECT_FALSE(settings::Document::parse(file).hasSection(c.removed)) << c.removed;
        EXPECT_EQ(settings::readNetList(store_), c.left) << c.removed;
        // The numbers stay without a gap: deleting Beta leaves 1=Alpha and 2=Gamma, not 1 and 3.
        EXPECT_EQ(keysOf(file, "Entry"), (std::vector<std::string>{"1", "2"})) << c.removed;
        for (const std::string& net : c.left) EXPECT_EQ(stored(net), fieldsOf(net)) << c.removed;
        // The patrol settings of a remaining net stay; those of the removed one go with it.
        EXPECT_EQ(store_.find("Alpha", "DealSIM").has_value(), c.picked != 0) << c.removed;
        EXPECT_EQ(listed(*d), c.left) << c.removed;
        EXPECT_EQ(netBox(*d)->currentIndex(), 0) << c.removed;
        EXPECT_EQ(nameText(*d), c.left.front()) << c.removed;
        // After a delete the first remaining net is shown whatever was picked: Beta once Alpha is
        // gone, and Alpha in the other two cases.
        EXPECT_EQ(shown(*d), c.firstFields) << c.removed;
        EXPECT_TRUE(d->isOpen()) << c.removed;
    }
}

TEST_F(NetDialog, DeleteTakesTheSelectedNetNotTheTypedName) {
    writeIni(kThreeNets);
    auto d = open();
    pick(*d, 1);
    // Typing changes the text but not the selected index, which stays at 1. Delete goes by that
    // index, so Beta is removed although the field says "Gamma".
    type(*d, kName, "Gamma");
    click(*d, kDelete);
    EXPECT_EQ(settings::readNetList(store_), (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_EQ(stored("Gamma"), kGammaFields);
    EXPECT_EQ(nameText(*d), "Alpha");
}

TEST_F(NetDialog, DeletingTheOnlyNetEmptiesTheNetList) {
    writeIni(
        "[PELIRON]\r\nHideTerm=HIDETERM.EXE\r\n[Entry]\r\n1=Only\r\n[Only]\r\nNetHead=O\r\nLoginID="
        "o\r\n");
    auto d = open();
    EXPECT_EQ(shown(*d), (Fields{"O", "o", "", "", ""}));
    click(*d, kDelete);
    // The emptied list keeps its [Entry] header; the net's own section goes completely.
    EXPECT_EQ(ini(), "[PELIRON]\r\nHideTerm=HIDETERM.EXE\r\n[Entry]\r\n");
    EXPECT_EQ(netBox(*d)->count(), 0);
    EXPECT_EQ(netBox(*d)->currentIndex(), -1);
    EXPECT_EQ(nameText(*d), "");
    EXPECT_EQ(shown(*d), kNoFields);
}

TEST_F(NetDialog, DeletingAProgramSectionListedByHandRemovesOnlyItsEntry) {
    const std::string program = "[PELIRON]\r\nHideTerm=HIDETERM.EXE\r\n";
    const std::string alpha = "[Alpha]\r\nNetHead=AL\r\n";
    // Both names match a section of the program when case is ignored. Deleting that section along
    // with the entry, as for a real net, would lose the program's settings or the net list itself.
    for (const char* listedName : {"peliron", "ENTRY"}) {
        SCOPED_TRACE(listedName);
        writeIni(program + "[Entry]\r\n1=Alpha\r\n2=" + listedName + "\r\n3=Gamma\r\n" + alpha);
        auto d = open();
        EXPECT_EQ(listed(*d), (std::vector<std::string>{"Alpha", listedName, "Gamma"}));
        pick(*d, 1);
        click(*d, kDelete);
        EXPECT_TRUE(messages_.empty());
        // The entry goes and Gamma moves up to 2, while [PELIRON] and the other entries stay.
        EXPECT_EQ(ini(), program + "[Entry]\r\n1=Alpha\r\n2=Gamma\r\n" + alpha);
        EXPECT_EQ(listed(*d), (std::vector<std::string>{"Alpha", "Gamma"}));
    }
}

TEST_F(NetDialog, WithNoNetSelectedDeleteDoesNothingAndTheFieldsAreEmpty) {
    // An empty net list: a typed name does not count, and no section is touched.
    const std::string file = "[Entry]\r\n[Typed]\r\nNetHead=T\r\n";
    writeIni(file);
    auto d = open();
    type(*d, kName, "Typed");
    click(*d, kDelete);
    EXPECT_EQ(ini(), file);
    EXPECT_TRUE(messages_.empty());

    // A list with nothing selected.
    writeIni(kThreeNets);
    auto e = open();
    netBox(*e)->setCurrentIndex(-1);
    // "Nothing selected" is no entry that could be picked with the mouse, so the index is set by
    // the program and the dialog is told of the change by hand.
    e->dispatchNotify(kName, kit::kSelChange);
    EXPECT_EQ(shown(*e), kNoFields);
    click(*e, kDelete);
    EXPECT_EQ(ini(), kThreeNets);
    EXPECT_EQ(listed(*e).size(), 3u);
}

// ---- closing

TEST_F(NetDialog, ClosingWritesNothing) {
    enum How { CloseButton, Escape, SystemClose };
    for (How how : {CloseButton, Escape, SystemClose}) {
        writeIni(kThreeNets);
        auto d = open();
        type(*d, kName, "Delta");
        typeFields(*d, {"1", "2", "3", "4", "5"});
        switch (how) {
            case CloseButton:
                click(*d, kClose);
                break;
            case Escape:
                QTest::keyClick(field(*d, kLoginId), Qt::Key_Escape);
                break;
            case SystemClose:
                d->dialogWidget()->close();
                break;
        }
        // Result 2 is the item number of the Close button; Escape and closing the window must give
        // the same.
        EXPECT_EQ(d->result(), 2) << how;
        EXPECT_FALSE(d->isOpen()) << how;
        EXPECT_EQ(ini(), kThreeNets) << how;
    }
}

TEST_F(NetDialog, AModalRunEndsWithCancelAndWritesNothing) {
    writeIni(kThreeNets);
    bool sawDialog = false;
    // Registered before execDialog(), which does not return until the dialog has closed. The
    // callback runs inside that modal loop and its Escape is what ends it.
    test::whenModal([&] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        sawDialog = w->objectName() == "TPelironNetDlg";
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(app_.execDialog(
                  std::make_unique<TPelironNetDlg>(nullptr, 34, store_, app::dialogMaker(store_))),
              2);
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(ini(), kThreeNets);
}

// ---- the patrol and PAD processing settings

TEST_F(NetDialog, PatrolAndPadButtonsOpenTheirDialogsForTheTypedName) {
    struct Case {
        int button;
        const char* className;
    } cases[] = {{kPatrol, "TPelironNewsDlg"}, {kPad, "TPelironPadDlg"}};
    for (const Case& c : cases) {
        writeIni(kThreeNets);
        auto d = open();
        // A name that is not in the list, while Alpha stays selected: a child that took the
        // selected net would write into [Alpha] and leave no [Unlisted] section.
        type(*d, kName, "Unlisted");
        typeFields(*d, {"1", "2", "3", "4", "5"});
        QString seen;
        bool ownerDisabled = false;
        // Has to be set before the click, because the click returns only when the child has
        // closed. What can be seen only while the child is open, its name and the disabled owner,
        // is therefore stored in variables and checked afterwards.
        test::whenModal([&] {
            QWidget* w = QApplication::activeModalWidget();
            ASSERT_NE(w, nullptr);
            seen = w->objectName();
            ownerDisabled = !d->dialogWidget()->isEnabled();
            // OK writes the child's settings into the section of the name it was given.
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->property("peliron_item").toInt() == 1) b->click();
        });
        click(*d, c.button);
        EXPECT_EQ(seen, QString::fromLatin1(c.className));
        EXPECT_TRUE(ownerDisabled) << c.className;
        EXPECT_TRUE(d->dialogWidget()->isEnabled()) << c.className;
        EXPECT_TRUE(settings::Document::parse(ini()).hasSection("Unlisted")) << c.className;
        // The name is not listed, and the net dialog goes on as it was.
        EXPECT_EQ(settings::readNetList(store_),
                  (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        EXPECT_TRUE(d->isOpen()) << c.className;
        EXPECT_EQ(nameText(*d), "Unlisted") << c.className;
        EXPECT_EQ(shown(*d), (Fields{"1", "2", "3", "4", "5"})) << c.className;
        // Saving in the child made a section for "Unlisted" but no list entry, so the net dialog
        // neither reloads nor moves its selection.
        EXPECT_EQ(netBox(*d)->currentIndex(), 0) << c.className;
    }
}

TEST_F(NetDialog, CancelledChildDialogsWriteNothingAndRegisteringResetsTheInitialValues) {
    writeIni(kThreeNets);
    auto d = open();
    // Typed once for the whole test: the name has to survive both cancelled children and still be
    // there for the patrol settings and for Register.
    type(*d, kName, "Listed");
    for (int button : {kPatrol, kPad}) {
        test::whenModal([] {
            QWidget* w = QApplication::activeModalWidget();
            ASSERT_NE(w, nullptr);
            QTest::keyClick(w, Qt::Key_Escape);
        });
        click(*d, button);
        EXPECT_EQ(ini(), kThreeNets) << button;
        EXPECT_TRUE(d->isOpen());
    }
    // Patrol settings saved for a name not yet listed; registering it sets the initial values.
    test::whenModal([] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->property("peliron_item").toInt() == 1) b->click();
    });
    click(*d, kPatrol);
    // An ASSERT, because the point of the Register below is that a section with patrol settings
    // already exists under this name.
    ASSERT_TRUE(settings::Document::parse(ini()).hasSection("Listed"));
    // The section exists, but the name is not in [Entry], so it is registered as a new net and has
    // to end up with the full set of initial values.
    click(*d, kRegister);
    for (const auto& [key, value] : settings::kInitialNetValues)
        EXPECT_EQ(store_.find("Listed", key), std::string(value)) << key;
    EXPECT_EQ(settings::readNetList(store_).back(), "Listed");
}

}  // namespace
}  // namespace peliron::dialogs
