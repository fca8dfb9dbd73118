/*
 * Turns a failed program start into text for the user. The failure's kind picks a sentence from
 * one of two parallel tables, Japanese or English, and the detail is woven in where the sentence
 * needs it. A kind without a sentence yields an empty string, which sends the caller on to the
 * system's error text and then to a fixed phrase. The full message wraps the Japanese reason
 * between the program's name and the path of the start log.
 */
#include "launch/startfailure.h"

#include <cstring>

#include "launch/startlog.h"

namespace peliron::launch {

namespace {

std::string japanese(const StartError& error) {
    switch (error.kind) {
        case StartFailure::NoProgram:
            return "起動するプログラムが指定されていません";
        case StartFailure::NotFound:
            // Without a detail there is no Wine prefix to name, so the part about the searched
            // folders is dropped.
            if (error.detail.empty()) return "見つかりません";
            return "見つかりません (Wine の環境 " + error.detail +
                   " のドライブと Windows のフォルダを探しました)";
        case StartFailure::NoPermission:
            return "実行する権限がありません";
        case StartFailure::NotExecutable:
            return "実行できる形式ではありません";
        case StartFailure::NoWine:
            return "wine が見つかりません (PATH)。Debian ではパッケージ wine を入れてください";
        case StartFailure::NoWine32:
            return "16ビットまたは32ビットの Windows プログラムですが、32ビットの Wine "
                   "がありません (" +
                   error.detail +
                   ")。Debian では root で dpkg --add-architecture i386 && apt-get update && "
                   "apt-get install wine32:i386 を実行してください";
        case StartFailure::NoWineLocale:
            // The detail goes in twice, as the missing locale and as the entry to enable, so it
            // must read well in both places.
            return "Windows プログラムに引数をコードページ932で渡すためのロケール " + error.detail +
                   " がありません。Debian ではパッケージ locales を入れ、/etc/locale.gen の " +
                   error.detail + " を有効にして locale-gen を実行してください";
        case StartFailure::NoDisplay:
            return "Windows プログラムの画面を出す X のディスプレイを開けません (" + error.detail +
                   ")。デスクトップのセッションで実行するか、peliron の connect か patrol に "
                   "--display private を付けてください";
        // Leaving the switch gives the empty string that startFailureReason takes as "no sentence
        // here".
        case StartFailure::System:
        case StartFailure::None:
            break;
    }
    return {};
}

// Must cover the same kinds as japanese(): one missing here would fall back to the vaguer text in
// English only.
std::string english(const StartError& error) {
    switch (error.kind) {
        case StartFailure::NoProgram:
            return "no program is given";
        case StartFailure::NotFound:
            if (error.detail.empty()) return "not found";
            return "not found (looked in the drives and Windows folders of the Wine prefix " +
                   error.detail + ")";
        case StartFailure::NoPermission:
            return "no permission to run it";
        case StartFailure::NotExecutable:
            return "not in a form that can run";
        case StartFailure::NoWine:
            return "wine is not found (PATH); on Debian, install the package wine";
        case StartFailure::NoWine32:
            return "a 16- or 32-bit Windows program, but there is no 32-bit Wine (" + error.detail +
                   "); on Debian, run as root: dpkg --add-architecture i386 && apt-get update "
                   "&& apt-get install wine32:i386";
        case StartFailure::NoWineLocale:
            return "no locale " + error.detail +
                   " to hand arguments to Windows programs in code page 932; on Debian, install "
                   "the package locales, enable " +
                   error.detail + " in /etc/locale.gen and run locale-gen";
        case StartFailure::NoDisplay:
            return "no X display opens for the Windows program's window (" + error.detail +
                   "); run it in a desktop session, or give connect or patrol --display private";
        case StartFailure::System:
        case StartFailure::None:
            break;
    }
    return {};
}

}  // namespace

std::string startFailureReason(const StartError& error, Language language) {
    std::string reason = language == Language::English ? english(error) : japanese(error);
    // The sentence wins over the error number: NoPermission with EACCES still gives the wording
    // above, not strerror's.
    if (!reason.empty()) return reason;
    // The system's own words, as the locale has them.
    if (error.error != 0) return std::strerror(error.error);
    return language == Language::English ? "it cannot be started" : "起動できません";
}

// Passes no language, so the reason takes the default, Japanese, to match the fixed labels.
std::string startFailureMessage(const StartError& error) {
    return "プログラムを起動できませんでした。\nプログラム: " + error.program +
           "\n理由: " + startFailureReason(error) + "\n起動したプログラムの出力: " + startLogPath();
}

}  // namespace peliron::launch
