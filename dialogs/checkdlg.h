// 環境の確認 (ﾍﾙﾌﾟ → 環境の確認): the checks of `peliron doctor` in Japanese, one line a part,
// with 修正, which mends what can be mended without the network and checks again. The checks
// run Wine and wait for it, so they run beside the window, never in its thread.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "launch/envcheck.h"

class QPlainTextEdit;
class QPushButton;

namespace peliron::dialogs {

class TPelironCheckDlg : public QDialog {
  public:
    using Checker = std::function<std::vector<launch::Check>()>;
    using Progress = std::function<void(const launch::Step&)>;
    using Mender = std::function<std::vector<launch::Step>(const Progress&)>;

    explicit TPelironCheckDlg(QWidget* parent, Checker check = launch::checkEnvironment,
                              Mender mend = launch::mendEnvironment);

    // Whether a check or the mending is under way.
    bool busy() const { return busy_; }

  private:
    void startChecks();
    void startMending();
    void showChecks(const std::vector<launch::Check>& checks);
    void showStep(const launch::Step& step);

    Checker check_;
    Mender mend_;
    QPlainTextEdit* view_;
    QPushButton* fix_;
    QString steps_;  // what the last 修正 did, shown above the checks
    bool busy_ = false;
};

// The line of one check as the dialog shows it: the mark, the part, what was found, and for a
// failure what to do.
QString checkLine(const launch::Check& check);

}  // namespace peliron::dialogs
