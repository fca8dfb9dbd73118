// 巡回 (ﾌｧｲﾙ → 巡回): the nets in patrol order, the order of [Entry], each with a check box and
// the result of its last patrol. 開始 runs the checked nets through `peliron patrol`, the
// queue of the command line with its lock, results and notification, and shows each net's
// progress; 中止 ends it as SIGTERM does, which ends the running 秀Term. ↑ and ↓ move the
// chosen net, 名前の変更 renames it with every key of its section kept; each change is one
// commit on the file as it stands. Below, the schedule of peliron-patrol.timer: the time and the
// days, saved as its drop-in and enabled through the user manager, with its next and last run.
#pragma once

#include <QDialog>
#include <QProcess>
#include <QString>
#include <array>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace peliron::launch {
struct NetResult;
struct ManagerAnswer;
struct TimerState;
}  // namespace peliron::launch
namespace peliron::settings {
class Store;
}

namespace peliron::dialogs {

class TPelironPatrolWin : public QDialog {
  public:
    // `program` is peliron itself, whose patrol command runs the queue.
    TPelironPatrolWin(QWidget* parent, settings::Store& store, QString program);
    ~TPelironPatrolWin() override;

    bool running() const { return patrol_ != nullptr; }

    void reject() override;

  private:
    void load();
    void moveChosen(int delta);
    void renameChosen();
    void start();
    void stop();
    void readProgress();
    void ended(int exitCode, QProcess::ExitStatus how);
    void enableButtons();
    void warn(const QString& text);
    QTreeWidgetItem* itemOf(const std::string& net) const;
    // The schedule: the controls from our drop-in, the labels from the user manager; `saved`
    // is the manager's answer to a save just made.
    void loadSchedule(const launch::ManagerAnswer* saved = nullptr);
    void saveSchedule();

    settings::Store& store_;
    QString program_;
    QTreeWidget* list_;
    QPushButton *up_, *down_, *rename_, *start_, *stop_;
    QLabel* status_;
    QLineEdit* time_;
    std::array<QCheckBox*, 7> days_{};
    QPushButton* saveSchedule_;
    QLabel *next_, *last_, *scheduleNote_;
    QProcess* patrol_ = nullptr;
    std::vector<std::string> queue_;  // the nets of the running patrol, code page 932
    QByteArray pending_;              // its progress not yet a whole line
    QString said_;                    // its last line that was no progress: why it refused
    bool stopping_ = false;
};

// The result column: how it ended, when it started and how long it took; 未巡回 without one.
QString resultText(const launch::NetResult* result);

// "次回の定時巡回: …" and "前回の定時巡回: …", as the user manager tells the timer.
QString nextRunText(const launch::TimerState& timer);
QString lastRunText(const launch::TimerState& timer);

}  // namespace peliron::dialogs
