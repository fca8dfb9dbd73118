// The settings file as the patrol macro reads it: our stand-in asks the platform's profile
// functions (GetPrivateProfileStringA, GetPrivateProfileIntA) for the bare name "PELIRON.INI"
// under real Wine, which is the file in the prefix's Windows directory. Every key the dialogs
// write reads back exactly as typed, and a hand-edited file reads the same after a save in
// every key that the save did not change.
#include "settings/profile.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogfactory.h"
#include "kit/dialog.h"
#include "kit/window.h"
#include "resources/templates.h"
#include "settings/names.h"
#include "tests/support/support.h"
#include "tests/support/typing.h"
#include "wine_support.h"

namespace peliron::wine {
namespace {

using settings::testing::escaped;
using test::sjis;

// Wide enough for any value the file holds, so that the platform returns it whole.
constexpr int kWide = 4096;

struct Key {
    std::string section, key;  // code page 932
    bool operator==(const Key& o) const { return section == o.section && key == o.key; }
    bool operator<(const Key& o) const {
        return std::pair(section, key) < std::pair(o.section, o.key);
    }
};

// Every key of the file, as the store lists them.
std::vector<Key> keysOf(const std::string& bytes) {
    const settings::Document doc = settings::Document::parse(bytes);
    std::vector<Key> keys;
    for (const std::string& s : doc.sectionNames())
        for (const std::string& k : doc.keyNames(s)) keys.push_back({s, k});
    return keys;
}

class WineProfile : public ::testing::Test {
  protected:
    WineProfile()
        : folder_("T_PROFILE"),
          ini_(kPrefix + "/drive_c/windows/PELIRON.INI"),
          store_(ini_),
          state_("XDG_STATE_HOME", (folder_.dir() / "state").c_str()) {
        fs::remove(ini_);
        folder_.install("profile.exe", "PROFILE.EXE");
        owner_.attr.menu = 1;
        owner_.create();
        kit::setMessageHandler([this](const kit::Message& m) { messages_.push_back(m); });
    }
    ~WineProfile() override {
        kit::setMessageHandler({});
        fs::remove(ini_);
    }

    // What the platform returns for each key, as text, read in code page 932.
    std::map<Key, std::string> readThroughWine(const std::vector<Key>& keys) {
        std::string queries;
        for (const Key& k : keys)
            queries += "S " + hex(k.section) + " " + hex(k.key) + " " + hex("<missing>") + " " +
                       std::to_string(kWide) + "\n";
        test::writeFile((folder_.dir() / "Q.TXT").string(), queries);
        fs::remove(folder_.dir() / "A.TXT");
        const int status = runWine(
            {folder_.windows("PROFILE.EXE"), folder_.windows("Q.TXT"), folder_.windows("A.TXT")},
            {"LC_ALL=ja_JP.UTF-8"});
        EXPECT_EQ(status, 0) << "the profile stand-in failed";
        const auto lines = waitForLines(folder_.dir() / "A.TXT", std::chrono::seconds(5));
        std::map<Key, std::string> out;
        if (!lines) {
            ADD_FAILURE() << "no answers from the profile stand-in";
            return out;
        }
        EXPECT_EQ((*lines)[0], "acp 932") << "the reads did not run in code page 932";
        if (lines->size() != keys.size() + 2) {
            ADD_FAILURE() << "answers: " << lines->size() << " for " << keys.size() << " keys";
            return out;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) out[keys[i]] = unhex((*lines)[i + 1]);
        return out;
    }

    // Integer reads of the same keys.
    std::map<Key, int> readIntsThroughWine(const std::vector<Key>& keys) {
        std::string queries;
        for (const Key& k : keys) queries += "I " + hex(k.section) + " " + hex(k.key) + " -12345\n";
        test::writeFile((folder_.dir() / "Q.TXT").string(), queries);
        fs::remove(folder_.dir() / "A.TXT");
        const int status = runWine(
            {folder_.windows("PROFILE.EXE"), folder_.windows("Q.TXT"), folder_.windows("A.TXT")},
            {"LC_ALL=ja_JP.UTF-8"});
        EXPECT_EQ(status, 0) << "the profile stand-in failed";
        std::map<Key, int> out;
        const auto lines = waitForLines(folder_.dir() / "A.TXT", std::chrono::seconds(5));
        if (!lines || lines->size() != keys.size() + 2) {
            ADD_FAILURE() << "no integer answers from the profile stand-in: "
                          << (lines ? std::to_string(lines->size()) + " lines" : "no file")
                          << " for " << keys.size() << " keys";
            return out;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) out[keys[i]] = std::stoi((*lines)[i + 1]);
        return out;
    }

    std::unique_ptr<kit::Dialog> open(int number, std::string_view net = {}) {
        auto d = app::makeDialog(number, &owner_, store_, net);
        EXPECT_TRUE(d->create());
        d->dialogWidget()->show();
        return d;
    }
    // Types the text into an empty field, as the user does.
    static void type(kit::Dialog& d, int item, const std::string& cp932) {
        QWidget* w = test::itemOf(d.dialogWidget(), item);
        auto* edit = qobject_cast<QLineEdit*>(w);
        if (auto* combo = qobject_cast<QComboBox*>(w)) edit = combo->lineEdit();
        ASSERT_NE(edit, nullptr) << item;
        edit->clear();
        test::typeChars(edit, QString::fromStdString(settings::cp932ToUtf8Lossy(cp932)));
        ASSERT_EQ(settings::utf8ToCp932(edit->text().toStdString()), cp932)
            << item << ": the field did not take the whole text";
    }
    static void tick(kit::Dialog& d, int item, bool on) {
        static_cast<QAbstractButton*>(test::itemOf(d.dialogWidget(), item))->setChecked(on);
    }
    static void pick(kit::Dialog& d, int item, int position) {
        static_cast<QComboBox*>(test::itemOf(d.dialogWidget(), item))->setCurrentIndex(position);
    }

    WineEnvironment wine_;
    PrefixFolder folder_;
    std::string ini_;
    settings::Store store_;
    settings::testing::EnvVar state_;
    test::TestApp app_;
    kit::Window owner_{nullptr, "PELIRON"};
    std::vector<kit::Message> messages_;
};

// Text of exactly n bytes: head, then the filler character as often as fits, then tail.
std::string exactly(std::size_t n, const std::string& headUtf8, const std::string& fillUtf8,
                    const std::string& tailUtf8) {
    const std::string head = sjis(headUtf8), fill = sjis(fillUtf8), tail = sjis(tailUtf8);
    std::string out = head;
    while (out.size() + fill.size() + tail.size() <= n) out += fill;
    while (out.size() + tail.size() < n) out += 'x';
    return out + tail;
}

TEST_F(WineProfile, EveryKeyTheDialogsWriteReadsBackExactlyAsTyped) {
    // Edge blanks, quotes that a reader would strip, Shift-JIS whose trail byte is '\' (表 95 5C,
    // ソ 83 5C), and the longest text each field takes.
    const std::map<std::string, std::string> typed{
        {"HideTerm", exactly(255, "  \"C:\\ソフト\\表\\HT.EXE\" /m", "x", "  ")},
        {"Editor", exactly(255, "NOTEPAD.EXE ", "表", "")},
        {"DefMemo", exactly(70, "\"", "ソ", "\"")},
        {"DefLast", exactly(70, "  ", "表", "  ")},
        {"NetHead", sjis("表示")},
        {"LoginID", sjis("  \"guest-0001\"  ")},
        {"Password", sjis("\"p;=s  \"")},
        {"PrevMemo", exactly(70, "", "ソ", "")},
        {"PostMemo", sjis("'single quoted'")},
        {"SIMFile", sjis("表示表示表示")},
        {"GENFile", sjis(" A.GEN ")},
        {"TXTFile", sjis("\"TXT.TXT\"")},
    };
    const std::string net = exactly(50, "表ソ\"能\"", "ネ", " \\");

    {
        auto d = open(resources::kBasicDialog);
        type(*d, 513, typed.at("HideTerm"));
        type(*d, 514, typed.at("Editor"));
        pick(*d, 515, 10);
        pick(*d, 516, 10);
        type(*d, 517, typed.at("DefMemo"));
        type(*d, 518, typed.at("DefLast"));
        d->pressItem(resources::kIdOk);
        ASSERT_EQ(d->result(), resources::kIdOk);
    }
    {
        auto d = open(resources::kNetDialog);
        type(*d, 769, net);
        type(*d, 770, typed.at("NetHead"));
        type(*d, 771, typed.at("LoginID"));
        type(*d, 772, typed.at("Password"));
        type(*d, 773, typed.at("PrevMemo"));
        type(*d, 774, typed.at("PostMemo"));
        d->pressItem(775);  // 登録
        ASSERT_TRUE(messages_.empty()) << messages_[0].text.toStdString();
    }
    {
        auto d = open(resources::kPatrolDialog, net);
        tick(*d, 787, true);
        tick(*d, 796, true);
        tick(*d, 785, false);
        d->pressItem(resources::kIdOk);
        ASSERT_EQ(d->result(), resources::kIdOk);
    }
    {
        auto d = open(resources::kPadDialog, net);
        tick(*d, 801, true);
        type(*d, 802, typed.at("SIMFile"));
        tick(*d, 803, true);
        type(*d, 804, typed.at("GENFile"));
        tick(*d, 807, true);
        type(*d, 808, typed.at("TXTFile"));
        tick(*d, 809, true);
        pick(*d, 811, 0);  // Xmodem, "S"
        pick(*d, 812, 4);  // Ymodem-G, "G"
        d->pressItem(resources::kIdOk);
        ASSERT_EQ(d->result(), resources::kIdOk);
    }
    {
        // 実行 records only a run whose terminal Wine finds: the typed one, put in place.
        PrefixFolder terminal("ソフト");
        fs::create_directories(terminal.dir() / "表");
        test::writeFile(terminal.dir() / "表/HT.EXE", "x");
        auto d = open(resources::kConnectDialog);
        d->pressItem(resources::kIdOk);  // 実行: records the net and the options
        ASSERT_EQ(d->result(), resources::kIdOk);
    }

    const std::string file = test::readFile(ini_);
    const std::vector<Key> keys = keysOf(file);
    ASSERT_GE(keys.size(), 40u) << escaped(file);
    const std::map<Key, std::string> wine = readThroughWine(keys);
    const std::map<Key, int> ints = readIntsThroughWine(keys);
    ASSERT_EQ(wine.size(), keys.size());
    for (const Key& k : keys) {
        SCOPED_TRACE(escaped(k.section) + " " + escaped(k.key));
        // The macro reads what PELIRON reads.
        EXPECT_EQ(escaped(wine.at(k)), escaped(store_.find(k.section, k.key).value_or("?")));
        if (const auto it = typed.find(k.key); it != typed.end()) {
            EXPECT_EQ(escaped(wine.at(k)), escaped(it->second)) << "not as typed";
        }
        // Numbers and flags read as the same number.
        const std::string& text = wine.at(k);
        if (!text.empty() && text.find_first_not_of("-0123456789") == std::string::npos) {
            EXPECT_EQ(ints.at(k), store_.getInt(k.section, k.key, -12345));
        }
    }
    const std::string program(settings::kProgramSection);
    EXPECT_EQ(wine.at({program, "AccNet"}), net);
    EXPECT_EQ(wine.at({"Entry", "1"}), net);
    EXPECT_EQ(wine.at({program, "Prompt"}), "500");
    EXPECT_EQ(wine.at({net, "UPLProt"}), "S");
    EXPECT_EQ(wine.at({net, "DNLProt"}), "G");
    EXPECT_EQ(ints.at({net, "ListUser"}), 1);
    EXPECT_EQ(ints.at({net, "NewsMail"}), 0);
}

TEST_F(WineProfile, AHandEditedFileReadsTheSameAfterASaveInEveryUnchangedKey) {
    const std::string hand = test::readFile(PELIRON_HAND_EDITED);
    ASSERT_FALSE(hand.empty());
    test::writeFile(ini_, hand);
    // Every key of the file, and the keys the save writes.
    std::vector<Key> keys = keysOf(hand);
    const std::vector<Key> saved{{"PELIRON", "HideTerm"}, {"PELIRON", "Editor"},
                                 {"PELIRON", "Prompt"},   {"PELIRON", "MessOut"},
                                 {"PELIRON", "DefMemo"},  {"PELIRON", "DefLast"}};
    keys.insert(keys.end(), saved.begin(), saved.end());
    const std::map<Key, std::string> before = readThroughWine(keys);

    {
        // The basic settings dialog saves its six keys; the user changed only one of them.
        auto d = open(resources::kBasicDialog);
        QWidget* w = test::itemOf(d->dialogWidget(), 518);
        test::typeChars(qobject_cast<QLineEdit*>(w), QStringLiteral("追記"));
        d->pressItem(resources::kIdOk);
        ASSERT_EQ(d->result(), resources::kIdOk);
    }
    ASSERT_NE(test::readFile(ini_), hand) << "nothing was saved";
    const std::map<Key, std::string> after = readThroughWine(keys);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [k, value] : before) {
        SCOPED_TRACE(escaped(k.section) + " " + escaped(k.key));
        // The typed key, and keys the file lacked, which the save writes as the dialog showed
        // them: changed, and read as PELIRON reads them.
        const bool written = std::find(saved.begin(), saved.end(), k) != saved.end();
        if ((k.section == settings::kProgramSection && k.key == "DefLast") ||
            (written && value == "<missing>")) {
            EXPECT_EQ(escaped(after.at(k)), escaped(store_.getString(k.section, k.key, "", 256)));
            EXPECT_NE(after.at(k), value);
            continue;
        }
        EXPECT_EQ(escaped(after.at(k)), escaped(value));
    }
}

}  // namespace
}  // namespace peliron::wine
