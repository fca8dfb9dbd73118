#include "launch/startfailure.h"

#include <cstring>

#include "launch/startlog.h"

namespace peliron::launch {

std::string startFailureReason(const StartError& error) {
    switch (error.kind) {
        case StartFailure::NoProgram:
            return "起動するプログラムが指定されていません";
        case StartFailure::NotFound:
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
            return "Windows プログラムに引数をコードページ932で渡すためのロケール " + error.detail +
                   " がありません。Debian ではパッケージ locales を入れ、/etc/locale.gen の " +
                   error.detail + " を有効にして locale-gen を実行してください";
        case StartFailure::NoDisplay:
            return "Windows プログラムの画面を出す X のディスプレイを開けません (" + error.detail +
                   ")。デスクトップのセッションで実行するか、peliron の connect か patrol に "
                   "--display private を付けてください";
        case StartFailure::System:
        case StartFailure::None:
            break;
    }
    // The system's own words, as the locale has them.
    return error.error != 0 ? std::string(std::strerror(error.error))
                            : std::string("起動できません");
}

std::string startFailureMessage(const StartError& error) {
    return "プログラムを起動できませんでした。\nプログラム: " + error.program +
           "\n理由: " + startFailureReason(error) + "\n起動したプログラムの出力: " + startLogPath();
}

}  // namespace peliron::launch
