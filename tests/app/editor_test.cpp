// Command 18 starts the "Editor" command line as it stands, split by the Windows rules, through
// wine for a Windows program; a start that fails is shown with the program and the reason.
#include <unistd.h>

#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>

#include "app/pelironwin.h"
#include "app_support.h"
#include "kit/window.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

namespace fs = std::filesystem;
using app::TPelironWin;

// Sets an environment variable for the life of the object.
class EnvGuard {
  public:
    EnvGuard(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The argv that the recording stand-in wrote, once the file is there.
std::optional<std::vector<std::string>> recordedArgv(const std::string& file) {
    if (!QTest::qWaitFor([&] { return fileExists(file); }, 5000)) return std::nullopt;
    const std::string text = readFile(file);
    const std::size_t at = text.find("argv\n");
    if (at == std::string::npos) return std::nullopt;
    std::vector<std::string> argv;
    std::string cur;
    for (char c : text.substr(at + 5)) {
        if (c == '\0') {
            argv.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return argv;
}

class EditorStart : public AppTest {
  protected:
    EditorStart()
        : record_((dir_ / "record")),
          recordEnv_("RECORD_FILE", record_),
          bin_((dir_ / "bin")),
          pathEnv_("PATH",
                   bin_ + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {
        // The editor, at a path with blanks, and wine: both the recording stand-in.
        fs::create_directories((dir_ / "my editor"));
        fs::create_directories(bin_);
        editor_ = (dir_ / "my editor/rec ord");
        fs::copy_file(PELIRON_RECORDER, editor_);
        fs::create_symlink(PELIRON_RECORDER, bin_ + "/wine");
        // The Windows editors of the cases, where Wine finds them.
        fs::create_directories((dir_ / "wine/drive_c/windows"));
        writeFile((dir_ / "wine/drive_c/windows/NOTEPAD.EXE"), "x");
        writeFile((dir_ / "wine/drive_c/windows/write"), "x");
    }

    // Chooses "エディタ起動(&E)" in the menu of a shown main window.
    void chooseEditor() {
        TPelironWin win(nullptr, "PELIRON", store_);
        ASSERT_TRUE(win.create());
        win.show(kit::kShowNormal);
        waitExposed(win.handle());
        QAction* a = menuAction(win.menuBar(), resources::kCmdEditor);
        ASSERT_NE(a, nullptr);
        QElapsedTimer t;
        t.start();
        a->trigger();
        EXPECT_LT(t.elapsed(), 2000) << "the editor is not waited for";
        EXPECT_TRUE(win.handle()->isVisible());
        EXPECT_TRUE(win.handle()->isEnabled());
    }

    std::string replace(std::string s) const {
        for (std::size_t at; (at = s.find("{editor}")) != std::string::npos;)
            s.replace(at, 8, editor_);
        for (std::size_t at; (at = s.find("{dir}")) != std::string::npos;)
            s.replace(at, 5, dir_.path());
        return s;
    }

    std::string record_;
    EnvGuard recordEnv_;
    std::string bin_;
    EnvGuard pathEnv_;
    std::string editor_;
};

struct StartCase {
    const char* what;
    const char* editor;  // UTF-8, {editor} and {dir} replaced; nullptr: no "Editor" key
    bool throughWine;
    std::vector<std::string> args;  // after the program (after wine's program for Windows ones)
};

std::ostream& operator<<(std::ostream& os, const StartCase& c) {
    return os << c.what;
}

class EditorStarts : public EditorStart, public ::testing::WithParamInterface<StartCase> {};

TEST_P(EditorStarts, RunsTheCommandLineAsItStands) {
    const StartCase& c = GetParam();
    if (c.editor) {
        // Stored as the basic settings dialog stores it (a value in quotes gets quoted again).
        auto bytes = settings::utf8ToCp932(replace(c.editor));
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(store_.writeString(settings::kProgramSection, settings::key::Editor, *bytes));
    }
    chooseEditor();
    auto argv = recordedArgv(record_);
    ASSERT_TRUE(argv) << c.what << ": nothing was started";
    ASSERT_FALSE(argv->empty());
    std::vector<std::string> args(argv->begin() + 1, argv->end());
    if (c.throughWine) {
        EXPECT_EQ(fs::path((*argv)[0]).filename(), "wine") << c.what;
    } else {
        EXPECT_EQ((*argv)[0], editor_) << c.what;
    }
    EXPECT_EQ(args, c.args) << c.what;
    EXPECT_TRUE(messages_.empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    App, EditorStarts,
    ::testing::Values(
        StartCase{"a quoted program path with blanks and its arguments",
                  "\"{editor}\" memo.txt \"two words\" C:\\tmp\\a.txt",
                  false,
                  {"memo.txt", "two words", "C:\\tmp\\a.txt"}},
        StartCase{"the program alone: nothing is added", "\"{editor}\"", false, {}},
        StartCase{"quotes and backslashes by the Windows rules",
                  "\"{editor}\" \"a \\\"b\\\"\" c\\\\d",
                  false,
                  {"a \"b\"", "c\\\\d"}},
        StartCase{
            "Japanese arguments arrive as UTF-8", "\"{editor}\" メモ帳.txt", false, {"メモ帳.txt"}},
        StartCase{"a Windows program through wine",
                  "NOTEPAD.EXE C:\\x.txt",
                  true,
                  {"NOTEPAD.EXE", "C:\\x.txt"}},
        StartCase{"any case of .exe", "notepad.exe", true, {"notepad.exe"}},
        StartCase{
            "a Windows path", "C:\\WINDOWS\\WRITE x.wri", true, {"C:\\WINDOWS\\WRITE", "x.wri"}},
        StartCase{"no Editor key: NOTEPAD.EXE without a file", nullptr, true, {"NOTEPAD.EXE"}}));

struct FailCase {
    const char* what;
    const char* editor;   // {dir} replaced
    const char* program;  // what the message names
    const char* reason;   // a part of the reason
    bool emptyPath;       // no wine anywhere on PATH
    bool checked;         // a reason that 環境の確認 checks, which the message points at
};

std::ostream& operator<<(std::ostream& os, const FailCase& c) {
    return os << c.what;
}

class EditorFails : public EditorStart, public ::testing::WithParamInterface<FailCase> {};

TEST_P(EditorFails, AMessageNamesTheProgramAndTheReason) {
    const FailCase& c = GetParam();
    writeFile((dir_ / "notes.txt"), "not a program\n");
    fs::create_directories((dir_ / "empty"));
    std::optional<EnvGuard> path;
    if (c.emptyPath) path.emplace("PATH", (dir_ / "empty"));
    writeIni("[PELIRON]\r\nEditor=" + replace(c.editor) + "\r\n");
    chooseEditor();
    ASSERT_EQ(messages_.size(), 1u) << c.what;
    const QString text = messages_[0].text;
    EXPECT_TRUE(text.contains(QString::fromStdString(replace(c.program))))
        << c.what << ": " << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << c.what << ": " << text.toStdString();
    EXPECT_EQ(text.contains(QString::fromUtf8("ﾍﾙﾌﾟ → 環境の確認")), c.checked)
        << c.what << ": " << text.toStdString();
    EXPECT_FALSE(fileExists(record_)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    App, EditorFails,
    ::testing::Values(FailCase{"a program that does not exist", "\"{dir}/no such editor\" a.txt",
                               "{dir}/no such editor", "見つかりません", false, true},
                      FailCase{"a file that is no program", "{dir}/notes.txt", "{dir}/notes.txt",
                               "権限", false, false},
                      FailCase{"a Windows program without wine", "NOTEPAD.EXE", "NOTEPAD.EXE",
                               "wine", true, true},
                      FailCase{"an empty value", "", "", "起動するプログラムが指定されていません",
                               false, false}));

}  // namespace
}  // namespace peliron::test
