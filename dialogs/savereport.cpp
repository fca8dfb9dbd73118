/*
 * Turns a failed settings commit into a Japanese message box and writes control values into a
 * transaction. commitOrReport takes the status of a commit already tried: success passes straight
 * through, failure is worded in two parts, a general reason picked by code and a detail translated
 * from the store's English message. The translation runs through three constant tables, for codes,
 * message steps and system error numbers, and each lookup has a fallback, so an unlisted failure
 * still gets a text. writeShown belongs to the step before the commit and only adds to the
 * transaction.
 */
#include "savereport.h"

#include <QDialog>
#include <array>
#include <cerrno>
#include <regex>
#include <string>
#include <string_view>

#include "kit/dialog.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "settings/status.h"
#include "settings/store.h"

namespace peliron::dialogs {

namespace {

struct Reason {
    settings::Code code;
    std::string_view text;  // UTF-8
};

// What went wrong, by the store's code; the store's own message follows as detail.
constexpr std::array<Reason, 7> kReasons{{
    {settings::Code::BadSection,
     "ネット名(セクション名)に設定ファイルへ書けない文字が含まれています。"},
    {settings::Code::BadKey, "キー名に設定ファイルへ書けない文字が含まれています。"},
    {settings::Code::BadValue,
     "値に改行などの設定ファイルへ書けない文字が含まれているか、ファイルが大きくなりすぎます。"},
    {settings::Code::BadText, "コードページ932で表せない文字が含まれています。"},
    {settings::Code::NetListFull, "ネット一覧がいっぱいです。"},
    {settings::Code::ReadFailed, "設定ファイルを読めません。"},
    {settings::Code::ReadOnly, "設定ファイルが読み取り専用になっています。"},
}};
// Stands in for any code that kReasons does not list, so a code added to the store later is
// reported as a plain write failure until it gets a row.
constexpr std::string_view kCannotWrite = "設定ファイルに書き込めません。";

// The view returned points into string literals, so it stays valid after the call.
std::string_view reasonOf(settings::Code code) {
    for (const Reason& r : kReasons)
        if (r.code == code) return r.text;
    return kCannotWrite;
}

// The English side is spliced into a larger regex that must match the whole message. Characters
// special to a regex need escaping, as '\\[' does, and a change in the store's wording makes the
// row stop matching. Whole matching also keeps "cannot read" from taking "cannot read the link".
struct Detail {
    const char* english;   // a step of the store, as its message words it (ECMAScript regex)
    const char* japanese;  // the same in the interface's words; %1, %2 the captured parts
};

// The store's messages read "<file>: <step>[: <system's text>]", or the step alone for a
// refused name or value.
constexpr std::array<Detail, 30> kDetails{{
    {"cannot create a temporary file", "一時ファイルを作成できません"},
    {"cannot examine the file", "ファイルの状態を調べられません"},
    {"cannot examine the directory (.+?)", "フォルダ %1 の状態を調べられません"},
    {"cannot create the directory (.+?)", "フォルダ %1 を作成できません"},
    {"replaced, but the directory (.+?) cannot be opened",
     "置き換えましたが、フォルダ %1 を開けません"},
    {"replaced, but the directory (.+?) cannot be flushed",
     "置き換えましたが、フォルダ %1 をディスクに書き出せません"},
    {"the directory (.+?) cannot be opened", "フォルダ %1 を開けません"},
    {"the directory (.+?) cannot be flushed", "フォルダ %1 をディスクに書き出せません"},
    {"cannot read the link", "シンボリックリンクを読めません"},
    {"cannot follow the link", "シンボリックリンクをたどれません"},
    {"cannot write", "書き込めません"},
    {"cannot keep the file owner", "ファイルの所有者を保てません"},
    {"cannot set the file mode", "ファイルのアクセス権を設定できません"},
    {"cannot flush", "ディスクに書き出せません"},
    {"cannot replace the file", "ファイルを置き換えられません"},
    {"cannot read", "読めません"},
    {"not a regular file", "通常のファイルではありません"},
    {"the file is read-only", "ファイルが読み取り専用です"},
    {"the file is too large to be a settings file", "設定ファイルとしては大きすぎます"},
    {"the settings file would grow past ([0-9]+) bytes",
     "設定ファイルが %1 バイトを超えてしまいます"},
    {"the section name is empty", "ネット名(セクション名)が空です"},
    {"the section name holds a line break or NUL byte",
     "ネット名(セクション名)に改行かNULが含まれています"},
    {"the section name ends in half a double-byte character",
     "ネット名(セクション名)が2バイト文字の途中で終わっています"},
    {"the key name is empty", "キー名が空です"},
    {"the key name holds '=', a line break or a NUL byte",
     "キー名に「=」、改行かNULが含まれています"},
    {"the key name starts with '\\[' or ';'", "キー名が「[」か「;」で始まっています"},
    {"the value holds a line break or a NUL byte", "値に改行かNULが含まれています"},
    {"(the text|the section name) is not valid code page 932",
     "コードページ932の文字として正しくありません"},
    {"entry ([0-9]+) of the net list, (.+), ends in half a double-byte character and cannot "
     "move to key ([0-9]+)",
     "ネット一覧の %1 番のネット %2 は2バイト文字の途中で終わっているため、%3 番へ移せません"},
    {"entry ([0-9]+) of the net list, (.+), holds characters that code page 932 lacks and "
     "cannot move to key ([0-9]+)",
     "ネット一覧の %1 番のネット %2 はコードページ932にない文字を含むため、%3 番へ移せません"},
}};

struct SystemError {
    int number;
    std::string_view text;  // UTF-8
};

// The errors a settings file's read or commit meets, in the interface's words; another one
// keeps the system's own text.
constexpr std::array<SystemError, 18> kSystemErrors{{
    {EACCES, "アクセスが許可されていません"},
    {EPERM, "操作が許可されていません"},
    {ENOENT, "ファイルかフォルダがありません"},
    {ENOTDIR, "途中の名前がフォルダではありません"},
    {EISDIR, "フォルダです"},
    {ENOSPC, "ディスクに空きがありません"},
    {EDQUOT, "ディスクの使用量の制限を超えています"},
    {EROFS, "読み取り専用のファイルシステムです"},
    {EIO, "入出力エラーが起きました"},
    {ENAMETOOLONG, "名前が長すぎます"},
    {ELOOP, "シンボリックリンクが多すぎます"},
    {EMFILE, "開いているファイルが多すぎます"},
    {ENFILE, "システム全体で開いているファイルが多すぎます"},
    {EFBIG, "ファイルが大きすぎます"},
    {EBUSY, "使用中です"},
    {ENOMEM, "メモリが足りません"},
    {EXDEV, "別のファイルシステムにあります"},
    {ESTALE, "ネットワーク上のファイルが古くなっています"},
}};

// The number decides first; the system's text is used only when the table lacks that number.
QString systemErrorText(int number, const std::string& systemsText) {
    for (const SystemError& e : kSystemErrors)
        if (e.number == number) return kit::fromUtf8(e.text);
    return kit::fromUtf8(systemsText);
}

// The store's message in Japanese, the file it names first and the system's own text after
// it, worded from its error number where the store gave one; a message of another form as
// it is.
QString japaneseDetail(const std::string& message, int systemError) {
    for (const Detail& d : kDetails) {
        // Wraps the step in an optional file before it and an optional system text after it.
        // "/a/b.ini: cannot create the directory /a: Permission denied" gives m[1] "/a/b.ini",
        // m[2] "/a" and m[3] "Permission denied"; the lazy (.+?) stops at the last part's colon.
        const std::regex step(std::string("^(?:(.*?): )?") + d.english + "(?:: (.+))?$");
        std::smatch m;
        if (!std::regex_match(message, m, step)) continue;
        QString text = QString::fromUtf8(d.japanese);
        const std::size_t groups = m.size();
        // Group 0 is the whole match, 1 the file and the last one the system's text, so the step's
        // own captures lie between and m[2] fills %1. A step without captures has three groups and
        // skips the loop. A capture with no marker in the Japanese text, as in the code page 932
        // row, changes nothing.
        for (std::size_t i = 2; i + 1 < groups; ++i)
            text.replace(QChar('%') + QString::number(i - 1), kit::fromUtf8(m[i].str()));
        // The file name is put in front after the markers are filled, so a "%1" within the name is
        // left alone.
        if (m[1].matched) text = kit::fromUtf8(m[1].str()) + QStringLiteral(": ") + text;
        // With EACCES, the example above ends as "/a/b.ini: フォルダ /a を作成できません (アクセスが許可されていません)". An
        // error number of 0 means none was given, and the system's text is kept.
        if (m[groups - 1].matched) {
            const std::string systems = m[groups - 1].str();
            text += QStringLiteral(" (") +
                    (systemError != 0 ? systemErrorText(systemError, systems)
                                      : kit::fromUtf8(systems)) +
                    QChar(')');
        }
        return text;
    }
    return kit::fromUtf8(message);
}

}  // namespace

QString storeFailureDetail(const settings::Status& status) {
    return japaneseDetail(status.message(), status.systemError());
}

bool commitOrReport(kit::Dialog& dialog, const settings::Status& status, std::string_view path) {
    return commitOrReport(dialog.dialogWidget(), status, path);
}

// A null dialog is allowed for here: the box then gets an empty title.
bool commitOrReport(QDialog* dlg, const settings::Status& status, std::string_view path) {
    if (status.isOk()) return true;
    // One arg call with all three strings fills the markers in a single pass, so a path that holds
    // "%2" is not expanded again.
    const QString text =
        QStringLiteral("設定を保存できませんでした。\n設定ファイル: %1\n理由: %2\n詳細: %3")
            .arg(kit::fromUtf8(path), kit::fromUtf8(reasonOf(status.code())),
                 storeFailureDetail(status));
    kit::messageBox(dlg, {dlg ? dlg->windowTitle() : QString(), text, kit::MessageIcon::Error});
    return false;
}

settings::Status writeShown(settings::Transaction& tx, bool changed, std::string_view section,
                            std::string_view key, std::string_view shown) {
    // The lookup is made only for an unchanged control. When it finds the key nothing is written,
    // and the transaction's own status is returned in place of a write's result.
    if (!changed && tx.lookup(section, key)) return tx.status();
    return tx.writeString(section, key, shown);
}

}  // namespace peliron::dialogs
