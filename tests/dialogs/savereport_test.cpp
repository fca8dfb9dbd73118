// A failed save over a dialog: the message names the file, gives the reason in Japanese with
// the store's detail, and the dialog stays open.
#include "dialogs/savereport.h"

#include <gtest/gtest.h>

#include <QDialog>

#include "kit/dialog.h"
#include "resources/templates.h"
#include "settings/status.h"
#include "tests/support/support.h"

namespace peliron::dialogs {
namespace {

class SaveReport : public test::SettingsFixture {
  protected:
    SaveReport() {
        dlg_.create();
        dlg_.dialogWidget()->show();
    }
    kit::Dialog dlg_{nullptr, resources::kBasicDialog};
};

TEST_F(SaveReport, AFailedCommitIsReportedWithThePathAndTheReasonAndKeepsTheDialogOpen) {
    ASSERT_NE(dlg_.dialogWidget(), nullptr);
    EXPECT_TRUE(commitOrReport(dlg_, settings::Status::ok(), "/x/PELIRON.INI"));
    EXPECT_TRUE(messages_.empty());
    const settings::Status failed(settings::Code::WriteFailed, "Read-only file system");
    EXPECT_FALSE(commitOrReport(dlg_, failed, "/x/PELIRON.INI"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains("/x/PELIRON.INI"));
    EXPECT_TRUE(messages_[0].text.contains("Read-only file system"));
    EXPECT_TRUE(dlg_.dialogWidget()->isVisible());
    EXPECT_EQ(dlg_.result(), 0);
}

TEST_F(SaveReport, EveryKindOfFailureIsExplainedInJapaneseWithTheStoresDetail) {
    const struct {
        settings::Code code;
        const char* reason;
    } cases[] = {
        {settings::Code::BadSection, "ネット名(セクション名)に設定ファイルへ書けない文字"},
        {settings::Code::BadKey, "キー名に設定ファイルへ書けない文字"},
        {settings::Code::BadValue, "値に改行などの設定ファイルへ書けない文字"},
        {settings::Code::BadText, "コードページ932で表せない文字"},
        {settings::Code::NetListFull, "ネット一覧がいっぱいです"},
        {settings::Code::ReadFailed, "設定ファイルを読めません"},
        {settings::Code::ReadOnly, "設定ファイルが読み取り専用"},
        {settings::Code::WriteFailed, "設定ファイルに書き込めません"},
    };
    for (const auto& c : cases) {
        messages_.clear();
        EXPECT_FALSE(commitOrReport(dlg_, {c.code, "detail of the store"}, "/x/PELIRON.INI"));
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_TRUE(messages_[0].text.contains(QString::fromUtf8(c.reason))) << c.reason;
        EXPECT_TRUE(messages_[0].text.contains("detail of the store")) << c.reason;
    }
}

// The store's detail comes in Japanese too, the file it names first and the system's own
// text after it.
TEST_F(SaveReport, TheStoresDetailIsGivenInJapaneseKeepingTheSystemsText) {
    // A real failure: the directory will not take the new file.
    test::RefusingFileSystem fs;
    settings::Store refusing(path_, fs);
    const settings::Status real = refusing.writeString("PELIRON", "Editor", "vi");
    ASSERT_FALSE(real.isOk());
    ASSERT_EQ(real.systemError(), EACCES);
    const struct {
        std::string message;
        const char* japanese;
        const char* kept;  // the parts that stay as they are, or the system's error worded
        int systemError = 0;
    } cases[] = {
        {real.message(), "ファイルを置き換えられません", "(アクセスが許可されていません)",
         real.systemError()},
        {"/d/PELIRON.INI: cannot create a temporary file: No space left on device",
         "一時ファイルを作成できません", "(ディスクに空きがありません)", ENOSPC},
        // An error the interface has no words for keeps the system's; so does a message
        // that came without its number.
        {"/d/PELIRON.INI: cannot read: Value too large for defined data type", "読めません",
         "Value too large for defined data type", EOVERFLOW},
        {"/d/PELIRON.INI: cannot create the directory /d/windows: Permission denied",
         "フォルダ /d/windows を作成できません", "Permission denied"},
        {"/d/PELIRON.INI: the file is too large to be a settings file",
         "設定ファイルとしては大きすぎます", "/d/PELIRON.INI"},
        {"/d/PELIRON.INI: the settings file would grow past 1048576 bytes",
         "設定ファイルが 1048576 バイトを超えてしまいます", "/d/PELIRON.INI"},
        {"the key name starts with '[' or ';'", "キー名が「[」か「;」で始まっています", ""},
        {"entry 2 of the net list, \"Bad\xEF\xBF\xBD\", ends in half a double-byte character "
         "and cannot move to key 1",
         "ネット一覧の 2 番のネット \"Bad\xEF\xBF\xBD\" は2バイト文字の途中で終わっているため、1 "
         "番へ移せません",
         ""},
        {"entry 3 of the net list, \"caf?\", holds characters that code page 932 lacks and "
         "cannot move to key 2",
         "ネット一覧の 3 番のネット \"caf?\" はコードページ932にない文字を含むため、2 "
         "番へ移せません",
         ""},
    };
    for (const auto& c : cases) {
        messages_.clear();
        EXPECT_FALSE(
            commitOrReport(dlg_, {settings::Code::WriteFailed, c.message, c.systemError}, path_));
        ASSERT_EQ(messages_.size(), 1u);
        const QString text = messages_[0].text;
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.japanese))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.kept))) << text.toStdString();
        for (const char* english : {"cannot", "the file", "bytes", "key name"})
            EXPECT_FALSE(text.contains(QLatin1String(english))) << text.toStdString();
    }
}

}  // namespace
}  // namespace peliron::dialogs
