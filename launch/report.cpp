/*
 * Puts a failed start before the user as an error message box over the owner window, its UTF-8
 * texts converted for Qt first.
 */
#include "report.h"

#include "kit/messagebox.h"
#include "kit/text.h"

namespace peliron::launch {

void reportStartFailure(QWidget* owner, const StartError& error) {
    kit::messageBox(owner,
                    {QStringLiteral("PELIRON"),
                     QStringLiteral("プログラムを起動できませんでした。\nプログラム: %1\n理由: %2")
                         .arg(kit::fromUtf8(error.program), kit::fromUtf8(error.reason)),
                     kit::MessageIcon::Error});
}

}  // namespace peliron::launch
