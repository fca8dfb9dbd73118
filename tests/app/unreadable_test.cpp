// A settings file that PELIRON cannot read is said once, naming the file and the reason, when the
// program starts and when a dialog opens; the saves stay refused.
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QTimer>
#include <filesystem>

#include "app/commands.h"
#include "app/pelironapp.h"
#include "app_support.h"
#include "kit/window.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

namespace fs = std::filesystem;

class Unreadable : public AppTest {
  protected:
    // The ways a file cannot be read; the unreadable mode only for a user whom it stops.
    void makeUnreadable(int how) {
        switch (how) {
            case 0:
                writeIni("[PELIRON]\r\nPosX=5\r\n");
                ASSERT_EQ(::truncate(path_.c_str(),
                                     static_cast<off_t>(settings::Store::kMaxFileBytes) + 1),
                          0);
                break;
            case 1:
                fs::create_directory(path_);
                break;
            case 2:
                writeIni("[PELIRON]\r\nPosX=5\r\n");
                ASSERT_EQ(::chmod(path_.c_str(), 0), 0);
                break;
        }
    }
    static const char* what(int how) {
        return how == 0 ? "too large" : how == 1 ? "a directory" : "no read permission";
    }
    // The detail in the interface's words.
    static QString japanese(int how) {
        return how == 0   ? QStringLiteral("設定ファイルとしては大きすぎます")
               : how == 1 ? QStringLiteral("通常のファイルではありません")
                          : QStringLiteral("読めません (アクセスが許可されていません)");
    }
    // Runs the program's loop until `during` has run with the main window.
    void run(app::TPelironApp& pelironApp, std::function<void(kit::Window&)> during) {
        QTimer::singleShot(0, [&pelironApp, during] {
            if (kit::Window* w = pelironApp.mainWindow()) during(*w);
            kit::postQuitMessage(0);
        });
        pelironApp.run(kit::kShowNormal);
    }
    // Opens the dialog of the command and closes it again at once.
    static void openAndCancel(int command, kit::Window& w) {
        whenModal([] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
        });
        w.dispatchCommand(command);
    }
};

// An end signal while the start-up message is up (the handler posts the quit message) ends
// the program: the box closes and the message loop never starts.
TEST_F(Unreadable, AQuitWhileTheStartUpMessageIsUpEndsTheProgram) {
    makeUnreadable(0);
    kit::setMessageHandler([this](const kit::Message& m) {
        messages_.push_back(m);
        kit::postQuitMessage(0);
    });
    app::TPelironApp pelironApp(store_);
    bool loopRan = false;
    QTimer::singleShot(0, [&loopRan] {
        loopRan = true;
        kit::postQuitMessage(0);
    });
    EXPECT_EQ(pelironApp.run(kit::kShowNormal), 0);
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_FALSE(loopRan) << "the message loop ran after the quit";
    QCoreApplication::processEvents();  // the timer of a loop that did not run
}

TEST_F(Unreadable, ItIsSaidOnceAtTheStartNamingTheFileAndTheReason) {
    for (int how : {0, 1, 2}) {
        SCOPED_TRACE(what(how));
        if (how == 2 && ::geteuid() == 0) continue;  // root reads it anyway
        std::error_code ignored;
        fs::remove_all(path_, ignored);  // what the end of the last round saved
        makeUnreadable(how);
        messages_.clear();
        app::TPelironApp pelironApp(store_);
        run(pelironApp, [this](kit::Window& w) {
            EXPECT_EQ(messages_.size(), 1u) << "not said at the start";
            // Opening the settings dialogs and the connect dialog says it no more.
            openAndCancel(resources::kCmdBasic, w);
            openAndCancel(resources::kCmdNet, w);
            openAndCancel(resources::kCmdConnect, w);
        });
        ASSERT_EQ(messages_.size(), 1u);
        const QString text = messages_[0].text;
        EXPECT_TRUE(text.contains(QString::fromStdString(path_))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("読めません"))) << text.toStdString();
        EXPECT_TRUE(text.contains(japanese(how))) << text.toStdString();
        // Not a word of the store's English, whatever the desktop's language.
        QString words = text;
        words.remove(QString::fromStdString(path_));
        EXPECT_FALSE(words.contains(QRegularExpression("[A-Za-z]{2,}"))) << text.toStdString();
        EXPECT_FALSE(store_.readStatus().isOk());
        // Saves stay refused.
        EXPECT_FALSE(store_.writeString("PELIRON", "PosX", "1").isOk());
        fs::permissions(path_, fs::perms::owner_all, ignored);
    }
}

TEST_F(Unreadable, AFileThatBecomesUnreadableIsSaidWhenADialogOpens) {
    writeIni("[PELIRON]\r\nPosX=5\r\n");
    app::TPelironApp pelironApp(store_);
    run(pelironApp, [this](kit::Window& w) {
        EXPECT_TRUE(messages_.empty()) << "a readable file was reported";
        openAndCancel(resources::kCmdAbout, w);
        EXPECT_TRUE(messages_.empty());
        ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(settings::Store::kMaxFileBytes) + 1),
                  0);
        openAndCancel(resources::kCmdAbout, w);  // the about box shows no settings
        EXPECT_TRUE(messages_.empty());
        openAndCancel(resources::kCmdBasic, w);
        EXPECT_EQ(messages_.size(), 1u);
        openAndCancel(resources::kCmdBasic, w);
        EXPECT_EQ(messages_.size(), 1u) << "said twice";
        // Mended, and broken again: said again.
        ASSERT_EQ(::truncate(path_.c_str(), 20), 0);
        openAndCancel(resources::kCmdNet, w);
        EXPECT_EQ(messages_.size(), 1u);
        fs::remove(path_);
        fs::create_directory(path_);
        openAndCancel(resources::kCmdNet, w);
        EXPECT_EQ(messages_.size(), 2u);
        fs::remove(path_);
    });
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_TRUE(messages_[1].text.contains(QString::fromStdString(path_)));
}

}  // namespace
}  // namespace peliron::test
