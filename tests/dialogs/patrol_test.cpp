// The patrol settings dialog on the real widgets: the fill from the net section, the save of
// all twelve flags in one commit, Cancel, and names that cannot name a section.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/patroldlg.h"
#include "kit/text.h"
#include "resources/templates.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/profile.h"
#include "tests/dialogs/net_dialog_support.h"
#include "tests/support/support.h"

namespace peliron::dialogs {
namespace {

// The bound boxes and their keys, in the order of the fill and of the save.
const std::vector<std::pair<int, std::string>> kBoxKeys{
    {785, "NewsMail"},   {786, "DelMail"},   {787, "LogMail"},    {788, "NewsMess"},
    {790, "NewsFile"},   {791, "LogFile"},   {792, "NewsGather"}, {793, "LogGather"},
    {794, "ListAccLog"}, {795, "LogAccLog"}, {796, "ListUser"},   {797, "LogUser"},
};

using testing::kOtherSections;
using testing::section;

// The twelve keys with one value each, in save order.
std::string twelve(const std::string& net, const std::array<const char*, 12>& values) {
    testing::Keys keys;
    // values has exactly twelve elements, the same as kBoxKeys, so the index stays in range.
    // Adding a box means changing the array size here and in the tests.
    for (std::size_t i = 0; i < kBoxKeys.size(); ++i)
        keys.emplace_back(kBoxKeys[i].second, values[i]);
    return section(net, keys);
}

// Parses the text directly instead of asking the store, so a test sees the keys as they are
// spelled in the file.
std::vector<std::string> keysOf(const std::string& file, std::string_view sec) {
    return settings::Document::parse(file).keyNames(sec);
}

// The dialog class is named for news and the template for patrol; both belong to the same dialog.
// Opening, ini access and messages come from the base fixture.
class PatrolDialog : public testing::NetDialogTest<TPelironNewsDlg, resources::kPatrolDialog> {
  protected:
    // Ids come back in the order of kBoxKeys, which is ascending, so expected lists must be
    // ascending too. Items 789 and 798 are not bound to a key and cannot appear.
    static std::vector<int> checkedItems(const kit::Dialog& d) {
        std::vector<int> on;
        for (const auto& [id, k] : kBoxKeys)
            if (box(d, id)->isChecked()) on.push_back(id);
        return on;
    }
};

TEST_F(PatrolDialog, AnswersWithItsClassNameAndKeepsTheTemplatesDisabledItems) {
    auto d = open("Alpha");
    EXPECT_EQ(d->className(), "TPelironNewsDlg");
    EXPECT_EQ(d->dialogWidget()->windowTitle(), QStringLiteral("巡回設定"));
    // Both lookups are asserted first, because the next lines use the pointers and a missing item
    // would crash the test instead of failing it.
    ASSERT_NE(d->item(789), nullptr);
    ASSERT_NE(d->item(798), nullptr);
    EXPECT_FALSE(d->item(789)->isEnabled());
    EXPECT_FALSE(d->item(798)->isEnabled());
    for (const auto& [id, k] : kBoxKeys) {
        ASSERT_NE(box(*d, id), nullptr) << id;
        EXPECT_TRUE(box(*d, id)->isEnabled()) << id;
    }
}

TEST_F(PatrolDialog, ASectionWithoutKeysOpensClearAndOkAddsTwelveZerosInFillOrder) {
    // The first pass starts without an ini file and the second with one, so OK is tested both
    // creating the file and appending a section to it.
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "other sections" : "no file");
        if (withFile) writeIni(kOtherSections);
        auto d = open("Beta");
        EXPECT_TRUE(checkedItems(*d).empty());
        d->pressItem(resources::kIdOk);
        EXPECT_EQ(d->result(), resources::kIdOk);
        EXPECT_FALSE(d->isOpen());
        const std::array<const char*, 12> zeros{"0", "0", "0", "0", "0", "0",
                                                "0", "0", "0", "0", "0", "0"};
        // The new section comes after whatever was there, and the earlier text must be unchanged
        // byte for byte.
        EXPECT_EQ(ini(), (withFile ? kOtherSections : std::string()) + twelve("Beta", zeros));
        std::remove(path_.c_str());
    }
}

TEST_F(PatrolDialog, AFreshlyRegisteredNetShowsItsInitialValues) {
    settings::Transaction e = store_.transaction();
    ASSERT_TRUE(settings::writeInitialValues(e, "Alpha"));
    ASSERT_TRUE(e.commit());
    auto d = open("Alpha");
    // A new net starts with six flags on: NewsMail, DelMail, NewsMess, NewsFile, NewsGather and
    // ListAccLog. The other bound boxes, among them those for the Log keys, start clear.
    EXPECT_EQ(checkedItems(*d), (std::vector<int>{785, 786, 788, 790, 792, 794}));
}

TEST_F(PatrolDialog, AnyNonZeroValueShowsTickedAndAClickedBoxStoresOneOrZero) {
    struct Case {
        const char* stored;
        bool ticked;
    };
    // Numbers are read leniently: leading blanks are skipped and reading stops at the first
    // character that is not a digit, so " 2x" counts as 2 and "x" as 0. 65536 is 0x10000, which
    // leaves 0 in its low 16 bits.
    const Case cases[] = {
        {"1", true},  {"5", true},  {"-1", true},     {" 2x", true},
        {"0", false}, {"x", false}, {"65536", false},  // the low 16 bits are 0
        {"", false},                                   // an empty value reads as the default
    };
    for (const Case& c : cases) {
        // Zero, one and two clicks separate a box that was touched from one that was changed.
        // Stored "5" becomes "0" after one click but is still "5" after two, not "1".
        for (const int clicks : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.stored) + " clicked " + std::to_string(clicks));
            writeIni("[Net]\r\nLogUser=" + std::string(c.stored) + "\r\n");
            auto d = open("Net");
            EXPECT_EQ(box(*d, 797)->isChecked(), c.ticked);
            for (int i = 0; i < clicks; ++i) QTest::mouseClick(box(*d, 797), Qt::LeftButton);
            d->pressItem(resources::kIdOk);
            // A box left as it was filled, or clicked back, keeps the stored bytes.
            const bool changed = clicks % 2 == 1;
            const std::string line =
                "LogUser=" + (changed ? std::string(c.ticked ? "0" : "1") : std::string(c.stored));
            // rfind with position 0 succeeds just when the text begins with the given string. The
            // rest is not compared, since OK adds the other eleven keys behind this line.
            EXPECT_EQ(ini().rfind("[Net]\r\n" + line + "\r\n", 0), 0u) << ini();
        }
    }
}

TEST_F(PatrolDialog, OkRewritesAllTwelveKeysInPlaceWithTheBoxesAsTheUserLeftThem) {
    // Keys stored in another order and in other letter cases keep their lines.
    writeIni(kOtherSections + "[Alpha2]\r\nlogmail=1\r\nNewsMail=1\r\nExtra=x\r\n");
    auto d = open("Alpha2");
    // "logmail" in lower case still ticks item 787, so the fill finds keys without regard to
    // letter case.
    EXPECT_EQ(checkedItems(*d), (std::vector<int>{785, 787}));
    QTest::mouseClick(box(*d, 785), Qt::LeftButton);  // off
    QTest::mouseClick(box(*d, 797), Qt::LeftButton);  // on
    QTest::mouseClick(box(*d, 789), Qt::LeftButton);  // disabled: no effect
    // OK is pressed with a real mouse click here, which covers the button itself as well as the
    // command behind it.
    QTest::mouseClick(qobject_cast<QPushButton*>(d->item(resources::kIdOk)), Qt::LeftButton);
    EXPECT_EQ(d->result(), resources::kIdOk);
    // The two stored flags keep their places and spelling around the foreign Extra line, and the
    // ten missing ones follow in save order. Only LogUser among them is 1.
    EXPECT_EQ(ini(),
              kOtherSections +
                  "[Alpha2]\r\nlogmail=1\r\nNewsMail=0\r\nExtra=x\r\nDelMail=0\r\nNewsMess=0\r\n"
                  "NewsFile=0\r\nLogFile=0\r\nNewsGather=0\r\nLogGather=0\r\nListAccLog=0\r\n"
                  "LogAccLog=0\r\nListUser=0\r\nLogUser=1\r\n");
}

TEST_F(PatrolDialog, OkWithoutAChangeStoresEveryKeyAndNothingForTheDisabledItems) {
    settings::Transaction e = store_.transaction();
    ASSERT_TRUE(settings::writeInitialValues(e, "Alpha"));
    ASSERT_TRUE(e.commit());
    // This copy is taken after the commit, so it holds the registered values that OK has to
    // reproduce.
    const std::string before = ini();
    auto d = open("Alpha");
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(d->result(), resources::kIdOk);
    // Registration wrote the twelve keys, LogLast and LogBack; OK stores the same values.
    EXPECT_EQ(ini(), before);
    const std::vector<std::string> keys = keysOf(ini(), "Alpha");
    for (const auto& [id, k] : kBoxKeys)
        EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
    EXPECT_EQ(keys.size(), 14u);  // the twelve, LogLast and LogBack: none for 789 or 798
}

TEST_F(PatrolDialog, CancelEscAndCloseWriteNothing) {
    for (test::CloseWay how : test::kCloseWays) {
        SCOPED_TRACE(static_cast<int>(how));
        writeIni(kOtherSections);
        auto d = open("Alpha");
        // Every bound box is toggled, so saving even one of them would change the file.
        for (const auto& [id, k] : kBoxKeys) QTest::mouseClick(box(*d, id), Qt::LeftButton);
        test::closeWithout(*d, how);
        EXPECT_EQ(d->result(), resources::kIdCancel);
        EXPECT_EQ(ini(), kOtherSections);
    }
}

TEST_F(PatrolDialog, AnUnlistedNameGetsItsOwnSectionAndTheNetListStaysAsItWas) {
    writeIni(kOtherSections);
    auto d = open("Typed but not registered");
    QTest::mouseClick(box(*d, 792), Qt::LeftButton);
    d->pressItem(resources::kIdOk);
    const std::string file = ini();
    // An assertion rather than an expectation: the checks of the new section mean little once the
    // text before it has been altered.
    ASSERT_EQ(file.substr(0, kOtherSections.size()), kOtherSections);
    EXPECT_EQ(settings::readNetList(store_), std::vector<std::string>{"Alpha"});
    // The default of -1 cannot be confused with a stored flag, so a missing key would fail here
    // and not pass as 0.
    EXPECT_EQ(store_.getInt("Typed but not registered", "NewsGather", -1), 1);
    EXPECT_EQ(keysOf(file, "Typed but not registered").size(), 12u);
}

TEST_F(PatrolDialog, ANameInAnotherLetterCaseAddressesTheSameSection) {
    writeIni(kOtherSections);
    auto d = open("ALPHA");
    QTest::mouseClick(box(*d, 785), Qt::LeftButton);
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(store_.getInt("Alpha", "NewsMail", 0), 1);
    // Three names and the old spelling show that no second section "ALPHA" was appended beside
    // "Alpha".
    EXPECT_EQ(settings::Document::parse(ini()).sectionNames(),
              (std::vector<std::string>{"PELIRON", "Entry", "Alpha"}));
}

TEST_F(PatrolDialog, TheNetNameIsCutAsA51ByteBufferHoldsIt) {
    const std::string fifty(50, 'n');
    // The character takes two bytes, so a cut at 50 would fall between them. The whole character
    // is dropped instead, which leaves 49 bytes and no half character in a section name.
    const std::string dbcs = std::string(49, 'n') + *settings::utf8ToCp932("網");  // 51 bytes
    struct Case {
        std::string given, kept;
    };
    for (const Case& c :
         {Case{fifty, fifty}, Case{fifty + "xyz", fifty}, Case{dbcs, std::string(49, 'n')}}) {
        // The dialog is constructed but not opened: the cut is already made when the constructor
        // returns.
        TPelironNewsDlg d(nullptr, resources::kPatrolDialog, c.given, store_);
        EXPECT_EQ(d.netName(), c.kept);
    }
    auto d = open(fifty + "tail");
    d->pressItem(resources::kIdOk);
    // The save must use the cut name as well. There was no file before, so this section is the
    // sole one.
    EXPECT_EQ(settings::Document::parse(ini()).sectionNames(), std::vector<std::string>{fifty});
}

TEST_F(PatrolDialog, ANameThatCannotNameASectionIsRefusedAndTheDialogStaysOpen) {
    // A hand-made section with an empty name must not be touched either.
    const std::string file = kOtherSections + "[]\r\nNewsMail=0\r\n";
    // The fourth name ends in 0x81, the first half of a double-byte character without its second
    // half. The last two are the program's own sections, met in other letter case or with blanks
    // around them.
    for (const std::string& name :
         {std::string(), std::string("   "), std::string("a\r\nb"), std::string("x") + '\x81',
          std::string("PELIRON"), std::string(" entry\t")}) {
        SCOPED_TRACE(name);
        writeIni(file);
        messages_.clear();
        auto d = open(name);
        // Ticking NewsMail makes a wrong write visible, because the section with the empty name
        // holds it as 0.
        QTest::mouseClick(box(*d, 785), Qt::LeftButton);
        d->pressItem(resources::kIdOk);
        EXPECT_EQ(ini(), file);
        EXPECT_EQ(d->result(), 0);
        EXPECT_TRUE(d->isOpen());
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("ネット名")))
            << messages_[0].text.toStdString();
        // Cancel still closes it.
        d->pressItem(resources::kIdCancel);
        // The refusal must leave the dialog working: it goes from result 0 to the Cancel result
        // without a second attempt at saving.
        EXPECT_EQ(d->result(), resources::kIdCancel);
    }
}

TEST_F(PatrolDialog, AFailedWriteShowsThePathAndKeepsTheDialogOpen) {
    writeIni(kOtherSections);
    // The file system, the store and the dialog are declared in the order in which they depend on
    // each other, so they are destroyed in the reverse order.
    test::RefusingFileSystem fs;
    settings::Store refusing(path_, fs);
    auto d = open("Alpha", &refusing);
    QTest::mouseClick(box(*d, 785), Qt::LeftButton);
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(d->result(), 0);
    EXPECT_TRUE(d->isOpen());
    // The tick is still there after the failed save, so the user can press OK again without
    // repeating the change.
    EXPECT_TRUE(box(*d, 785)->isChecked());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains(kit::fromUtf8(path_)));
    // The refusal must leave the old content complete, not an emptied or half-written file.
    EXPECT_EQ(ini(), kOtherSections);
}

}  // namespace
}  // namespace peliron::dialogs
