/*
 * Shows the listed nets with their last results, runs a patrol of the ticked ones, and edits the
 * schedule of the systemd timer. start() gathers the ticked rows into queue_ and runs program_ as
 * a child process; readProgress() turns its standard error into row texts, and ended() clears the
 * process state and reloads the list. Moves and renames are made as steps of a store transaction,
 * after which load() rebuilds the rows from the file. The schedule half works apart from the
 * patrol: saveSchedule() checks, writes and enables, then loadSchedule() shows what is in force.
 */
#include "dialogs/patrolwin.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <ctime>
#include <optional>

#include "dialogs/savereport.h"
#include "kit/application.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "launch/results.h"
#include "launch/runlock.h"
#include "launch/schedule.h"
#include "resources/templates.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/quoted.h"
#include "settings/store.h"

namespace peliron::dialogs {

namespace {

constexpr int kNameColumn = 0, kResultColumn = 1;
constexpr int kNetRole = Qt::UserRole;  // the net's name in code page 932

// Returns the bytes kept in the item's data, not the visible text, so the name that goes to the
// settings functions has not been through Unicode and back.
std::string netOf(const QTreeWidgetItem* item) {
    return item->data(kNameColumn, kNetRole).toByteArray().toStdString();
}

// The tag of a net in the patrol's progress lines: "] NAME: ".
std::string tagOf(const std::string& net) {
    // readProgress() searches the UTF-8 line for this exact text, so the stored name takes the
    // same conversion and quoting as the line. A change of form on one side only would leave the
    // rows without progress.
    return "] " + settings::quoted(settings::cp932ToUtf8Lossy(net)) + ": ";
}

// A line of the patrol's standard error that starts with this reports on a net; any other line is
// kept in said_ as a possible reason for a failure.
constexpr char kProgress[] = "peliron: patrol: [";

// Monday comes first, as in days_ and in the days of launch::Schedule: one index serves all three.
constexpr const char* kDayLetters[] = {"月", "火", "水", "木", "金", "土", "日"};

// The row of the days. A label whose buddy is a check box clicks it, so 曜日's buddy is this
// row, which hands the focus to Monday; Tab, which it does not take, passes it by.
class DayRow : public QWidget {
  public:
    explicit DayRow(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::ClickFocus); }
    // Stays null until the check boxes exist; focusInEvent() then keeps the focus on the row.
    QWidget* first = nullptr;

  protected:
    void focusInEvent(QFocusEvent* e) override {
        if (first != nullptr) first->setFocus(e->reason());
    }
};

// "2026-12-23(水) 01:30", in local time.
QString dateText(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char day[16], time[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M", &local);
    // tm_wday counts from Sunday; the letters from Monday.
    return QString::fromLatin1(day) + QStringLiteral("(") +
           QString::fromUtf8(kDayLetters[(local.tm_wday + 6) % 7]) + QStringLiteral(") ") +
           QString::fromLatin1(time);
}

// Why nothing is known of the timer, when the user manager cannot be asked.
QString unknownBecause(const launch::ManagerAnswer& a) {
    if (a.state == launch::Manager::NoSystemctl)
        return QStringLiteral("わかりません(systemctl がありません)");
    if (a.state == launch::Manager::NoAnswer)
        return QStringLiteral("わかりません(ユーザーの systemd が応答しません)");
    // The callers come here only when the state is not Done, so any state but the two above is
    // explained in the words that came with the answer.
    return QStringLiteral("わかりません(") + kit::fromUtf8(a.said) + QStringLiteral(")");
}

}  // namespace

// The tests run from the broadest obstacle to the narrowest: no answer, no installed timer, no
// active timer. The time is dereferenced only after all of them, so a missing next run never
// reaches dateText().
QString nextRunText(const launch::TimerState& t) {
    const QString head = QStringLiteral("次回の定時巡回: ");
    if (t.answer.state != launch::Manager::Done) return head + unknownBecause(t.answer);
    if (!t.installed)
        return head + QStringLiteral("なし(peliron-patrol.timer がインストールされていません)");
    if (!t.active || !t.next) return head + QStringLiteral("なし(タイマーが有効ではありません)");
    return head + dateText(*t.next);
}

// Picks the most telling facts that are present: a start without an end is a patrol under way, a
// start with a status is a finished one, and a trigger time alone only points to the journal. The
// first test must come first, since a running patrol has no outcome to show yet.
QString lastRunText(const launch::TimerState& t) {
    const QString head = QStringLiteral("前回の定時巡回: ");
    if (t.answer.state != launch::Manager::Done) return head + unknownBecause(t.answer);
    if (t.lastStart && !t.lastExit)
        return head + dateText(*t.lastStart) + QStringLiteral(" から巡回中");
    if (t.lastStart && t.status) {
        QString how;
        if (*t.status == 0)
            how = QStringLiteral("すべて正常に終了しました");
        else if (*t.status == 1)
            how = QStringLiteral("うまく終わらなかったネットがあります");
        else if (*t.status == 2)
            how = QStringLiteral("巡回できませんでした");
        else
            how = QStringLiteral("異常終了しました");
        // The result outranks the number. After a signal, a status of 1 or 2 would otherwise be
        // worded as the patrol's own verdict on its nets.
        if (t.result == "signal") how = QStringLiteral("中断されました");
        return head + dateText(*t.lastStart) + QStringLiteral("  ") + how +
               QStringLiteral("(終了ステータス %1)").arg(*t.status);
    }
    // The manager keeps the trigger's time across its restarts, the service's end only until.
    if (t.lastTrigger)
        return head + dateText(*t.lastTrigger) +
               QStringLiteral("(結果は journalctl --user -u peliron-patrol にあります)");
    return head + QStringLiteral("まだありません");
}

// A null pointer means that no result is kept for the net. Otherwise the text joins the outcome,
// the local start time and the time taken.
QString resultText(const launch::NetResult* r) {
    if (r == nullptr) return QStringLiteral("未巡回");
    char date[32];
    std::tm local{};
    localtime_r(&r->started, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    return kit::fromUtf8(launch::wordsOf(r->outcome).japanese) + QStringLiteral("  (") +
           QString::fromLatin1(date) + QStringLiteral("、") +
           QString::fromStdString(launch::elapsedText(r->took)) + QStringLiteral(")");
}

TPelironPatrolWin::TPelironPatrolWin(QWidget* parent, settings::Store& store, QString program)
    : QDialog(parent), store_(store), program_(std::move(program)) {
    setWindowTitle(QStringLiteral("巡回"));
    setObjectName(QStringLiteral("TPelironPatrolWin"));
    // Modal to the main window only: the help window, which has no owner, stays usable.
    setWindowModality(Qt::WindowModal);
    // F1 is a shortcut of this window because the window is a plain QDialog, not a kit::Dialog; it
    // opens the help on the patrol command.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, [] {
        if (kit::Application* app = kit::Application::current()) app->help(resources::kCmdPatrol);
    });
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("nets"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("ネット"), QStringLiteral("前回の結果")});
    list_->setRootIsDecorated(false);
    list_->header()->setSectionResizeMode(kNameColumn, QHeaderView::ResizeToContents);
    list_->setMinimumSize(480, 300);
    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the time
        // field would then press one of them besides saving the schedule. The schedule's own
        // button is set the same way for that reason.
        b->setAutoDefault(false);
        return b;
    };
    up_ = button("up", QStringLiteral("↑(&U)"));
    down_ = button("down", QStringLiteral("↓(&D)"));
    rename_ = button("rename", QStringLiteral("名前の変更(&R)"));
    start_ = button("start", QStringLiteral("開始(&S)"));
    stop_ = button("stop", QStringLiteral("中止(&T)"));
    QPushButton* close = button("close", QStringLiteral("閉じる(&C)"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);

    // The schedule of the timer.
    auto* schedule = new QGroupBox(QStringLiteral("定時の巡回 (systemd のタイマー)"), this);
    time_ = new QLineEdit(schedule);
    time_->setObjectName(QStringLiteral("time"));
    // Five characters are just enough for a time such as 01:30.
    time_->setMaxLength(5);
    time_->setPlaceholderText(QStringLiteral("03:00"));
    // The width is measured on six characters, one more than the field accepts, plus 16 pixels for
    // the frame and margins, so that a full time is not scrolled out of view.
    time_->setFixedWidth(time_->fontMetrics().horizontalAdvance(QStringLiteral("00:000")) + 16);
    auto* timeLabel = new QLabel(QStringLiteral("時刻(&M):"), schedule);
    timeLabel->setBuddy(time_);
    auto* daysLabel = new QLabel(QStringLiteral("曜日(&Y):"), schedule);
    auto* dayBox = new DayRow(schedule);
    auto* dayRow = new QHBoxLayout(dayBox);
    dayRow->setContentsMargins(0, 0, 0, 0);
    for (std::size_t d = 0; d < days_.size(); ++d) {
        days_[d] = new QCheckBox(QString::fromUtf8(kDayLetters[d]), dayBox);
        // The names run from day0, Monday, to day6, Sunday.
        days_[d]->setObjectName(QStringLiteral("day%1").arg(d));
        dayRow->addWidget(days_[d]);
    }
    dayRow->addStretch();
    dayBox->first = days_[0];
    daysLabel->setBuddy(dayBox);
    saveSchedule_ = new QPushButton(QStringLiteral("予約を保存(&W)"), schedule);
    saveSchedule_->setObjectName(QStringLiteral("saveSchedule"));
    saveSchedule_->setAutoDefault(false);
    auto label = [schedule](const char* name) {
        auto* l = new QLabel(schedule);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(true);
        // The command to run, say, can be copied.
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    next_ = label("next");
    last_ = label("last");
    scheduleNote_ = label("scheduleNote");
    auto* grid = new QGridLayout(schedule);
    grid->addWidget(timeLabel, 0, 0);
    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(time_);
    timeRow->addStretch();
    timeRow->addWidget(saveSchedule_);
    grid->addLayout(timeRow, 0, 1);
    grid->addWidget(daysLabel, 1, 0);
    grid->addWidget(dayBox, 1, 1);
    grid->addWidget(next_, 2, 0, 1, 2);
    grid->addWidget(last_, 3, 0, 1, 2);
    grid->addWidget(scheduleNote_, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* side = new QVBoxLayout;
    for (QPushButton* b : {up_, down_, rename_}) side->addWidget(b);
    side->addStretch();
    for (QPushButton* b : {start_, stop_}) side->addWidget(b);
    // The list's letter: a label above it, as the header cannot carry one.
    auto* listLabel = new QLabel(QStringLiteral("巡回の順(&N):"), this);
    listLabel->setBuddy(list_);
    auto* row = new QGridLayout;
    row->addWidget(listLabel, 0, 0);
    row->addWidget(list_, 1, 0);
    row->addLayout(side, 1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(status_);
    layout->addWidget(schedule);
    layout->addLayout(bottom);

    // Tab goes down the list's buttons, then through the schedule, then to 閉じる.
    QWidget* order[] = {list_, up_, down_, rename_, start_, stop_, time_};
    // Each call links one pair only, so the pairs must be set from first to last. The chain goes
    // on from time_ through the days, with previous holding its current end.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    QWidget* previous = time_;
    for (QCheckBox* day : days_) {
        setTabOrder(previous, day);
        previous = day;
    }
    setTabOrder(previous, saveSchedule_);
    setTabOrder(saveSchedule_, close);

    connect(up_, &QPushButton::clicked, this, [this] { moveChosen(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { moveChosen(1); });
    connect(rename_, &QPushButton::clicked, this, [this] { renameChosen(); });
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop(); });
    // Closing goes through reject(), where QDialog also sends Escape and the window's close
    // button, so one test there covers every way of closing by hand.
    connect(close, &QPushButton::clicked, this, &TPelironPatrolWin::reject);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { enableButtons(); });
    connect(saveSchedule_, &QPushButton::clicked, this, [this] { saveSchedule(); });
    // Enter after the time saves it, as the button does.
    connect(time_, &QLineEdit::returnPressed, this, [this] { saveSchedule(); });
    // The fill comes last because both functions write to the widgets made above, and changing the
    // current row already calls enableButtons(), which needs all five buttons.
    load();
    loadSchedule();
}

TPelironPatrolWin::~TPelironPatrolWin() {
    // A patrol that outlives the window would run on unseen: it ends as 中止 ends it.
    if (patrol_ != nullptr) {
        // The connections go first: waitForFinished() can emit finished(), and ended() would then
        // clear patrol_ and update widgets in the middle of the destruction. The wait lasts 60
        // seconds at most; a process still running after that is killed when its QProcess, a child
        // of this window, is destroyed.
        patrol_->disconnect(this);
        patrol_->terminate();
        patrol_->waitForFinished(60000);
    }
}

// Refuses while a patrol runs and says why in the status line, so the user must stop the patrol
// first and can see how it ends.
void TPelironPatrolWin::reject() {
    if (running()) {
        status_->setText(QStringLiteral("巡回中は閉じられません。先に中止してください。"));
        return;
    }
    QDialog::reject();
}

// Compares with namesMatch(), not byte by byte, and returns the first match or null. The pointer
// is good only until the next load(), which deletes all the items.
QTreeWidgetItem* TPelironPatrolWin::itemOf(const std::string& net) const {
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (settings::namesMatch(netOf(list_->topLevelItem(i)), net)) return list_->topLevelItem(i);
    return nullptr;
}

void TPelironPatrolWin::load() {
    // The check boxes and the choice follow the nets, wherever they stand now.
    std::vector<std::pair<std::string, bool>> checked;
    // The ticks and the choice are copied out before clear() destroys the items that hold them.
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        checked.emplace_back(netOf(list_->topLevelItem(i)),
                             list_->topLevelItem(i)->checkState(kNameColumn) == Qt::Checked);
    const std::string chosen = list_->currentItem() ? netOf(list_->currentItem()) : std::string();
    std::vector<launch::NetResult> results;
    // A failed read does not stop the fill: the nets are still listed, and the reason goes to the
    // status line at the end.
    const settings::Status read = launch::Results(store_.path()).read(results);
    list_->clear();
    for (const std::string& net : settings::readNetList(store_.snapshot())) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(kNameColumn, kit::fromCp932(net));
        item->setData(kNameColumn, kNetRole, QByteArray::fromStdString(net));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A net that was not in the window before starts ticked, so on opening the whole list is
        // ready to be patrolled.
        Qt::CheckState state = Qt::Checked;
        for (const auto& [name, on] : checked)
            if (name == net) state = on ? Qt::Checked : Qt::Unchecked;
        item->setCheckState(kNameColumn, state);
        item->setText(kResultColumn, resultText(launch::Results::find(results, net)));
        if (!chosen.empty() && net == chosen) list_->setCurrentItem(item);
    }
    if (!read)
        status_->setText(QStringLiteral("前回の結果を読めません: ") +
                         kit::fromUtf8(read.message()));
    // Needed even when no current item changed, because the buttons also depend on the number of
    // rows.
    enableButtons();
}

void TPelironPatrolWin::enableButtons() {
    // Without a current item the place is -1, which switches off both moves and the rename. With
    // three nets, place 0 allows only the move down, and place 2 only the move up, since 2 + 1 < 3
    // is false.
    const int at = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    const bool idle = !running();
    up_->setEnabled(idle && at > 0);
    down_->setEnabled(idle && at >= 0 && at + 1 < list_->topLevelItemCount());
    rename_->setEnabled(idle && at >= 0);
    // This looks only at the number of rows; that at least one is ticked is tested in start(),
    // which then asks for a tick.
    start_->setEnabled(idle && list_->topLevelItemCount() > 0);
    stop_->setEnabled(running() && !stopping_);
}

void TPelironPatrolWin::warn(const QString& text) {
    kit::messageBox(this, {windowTitle(), text, kit::MessageIcon::Warning});
}

// Moves the net by one place in the file's list, not in the rows: delta is -1 for up and 1 for
// down. The window is reloaded whatever happens, so it also picks up changes made by other
// programs.
void TPelironPatrolWin::moveChosen(int delta) {
    if (running() || list_->currentItem() == nullptr) return;
    const std::string net = netOf(list_->currentItem());
    bool gone = false;
    // The place is counted in the list as the file holds it at the commit.
    settings::Transaction tx = store_.transaction();
    tx.change([&](settings::Transaction& t) {
        const std::vector<std::string> names = settings::readNetList(t);
        const int at = settings::findNet(names, net);
        // Assigned on every run of the step, since the step may be repeated on a newer file and
        // must not keep an earlier answer.
        gone = at < 0;
        if (gone) return settings::Status(settings::Code::BadValue, "the net is not listed");
        // The net is passed as the file spells it. A net at place 0 that is moved up gives max(0 -
        // 1, 0) = 0, so the target never goes below the first place.
        return settings::moveNet(t, names[static_cast<std::size_t>(at)], std::max(at + delta, 0));
    });
    // With the net gone the transaction is dropped without a commit, and the file stays as it is.
    if (gone) {
        warn(QStringLiteral("そのネットはもう一覧にありません。"));
    } else {
        commitOrReport(this, tx.commit(), store_.path());
    }
    load();
}

// Takes a new name, tests it from the plainest mistake to the most special so that the message
// fits, and then changes the list entry and the section in one transaction.
void TPelironPatrolWin::renameChosen() {
    if (running() || list_->currentItem() == nullptr) return;
    const std::string from = netOf(list_->currentItem());
    bool ok = false;
    const QString typed =
        QInputDialog::getText(this, QStringLiteral("名前の変更"), QStringLiteral("新しい名前(&N):"),
                              QLineEdit::Normal, kit::fromCp932(from), &ok);
    if (!ok) return;
    const std::optional<std::string> to = kit::toCp932(typed);
    // The settings file is made of lines in code page 932, so a character outside that code page
    // or a line break could not be stored in a name.
    if (!to || typed.contains(QLatin1Char('\r')) || typed.contains(QLatin1Char('\n')))
        return warn(QStringLiteral("その名前には設定ファイルに書けない文字があります。"));
    if (to->find_first_not_of(" \t\v\f\x1a") == std::string::npos)
        return warn(QStringLiteral("名前がありません。"));
    // The length counts bytes in code page 932, and the capacity includes a closing byte. With a
    // capacity of 51, 50 bytes pass, which is 25 kanji of two bytes each.
    if (to->size() >= settings::kNetNameCapacity)
        return warn(QStringLiteral("名前が長すぎます。シフトJISで%1バイトまでです。")
                        .arg(settings::kNetNameCapacity - 1));
    // What is left to refuse here is chiefly the names of the program's own sections.
    if (!settings::checkNetName(*to))
        return warn(QStringLiteral("その名前はネットには使えません。"));
    // A running macro reads its net's section by name.
    const launch::RunLock lock = launch::RunLock::take(store_.path());
    // The lock is taken only now, so it is not held while the user types, and it lasts until the
    // function returns, which covers the commit.
    if (!lock.held()) return warn(QStringLiteral("秀Term が動いている間は名前を変えられません。"));
    // Carries the reason out of the step, so that each refusal gets a message of its own.
    enum class Refusal { None, Gone, Listed, Section } refusal = Refusal::None;
    settings::Transaction tx = store_.transaction();
    tx.change([&](settings::Transaction& t) {
        // The step may run a second time on a file that has changed, so a refusal from the first
        // run must not survive.
        refusal = Refusal::None;
        const std::vector<std::string> names = settings::readNetList(t);
        const int at = settings::findNet(names, from);
        if (at < 0) refusal = Refusal::Gone;
        const int other = settings::findNet(names, *to);
        // A match at the net's own place is no clash: a new spelling that still matches the old
        // name is allowed.
        if (at >= 0 && other >= 0 && other != at) refusal = Refusal::Listed;
        // Leaving here also protects the index below, as a place of -1 must not reach names[].
        if (refusal != Refusal::None) return settings::Status(settings::Code::BadValue, "refused");
        const settings::Status s =
            settings::renameNetAndSection(t, names[static_cast<std::size_t>(at)], *to);
        if (s.code() == settings::Code::BadSection) refusal = Refusal::Section;
        return s;
    });
    switch (refusal) {
        case Refusal::Gone:
            warn(QStringLiteral("そのネットはもう一覧にありません。"));
            break;
        case Refusal::Listed:
            warn(QStringLiteral("その名前のネットはもう一覧にあります。"));
            break;
        case Refusal::Section:
            warn(QStringLiteral("その名前のセクションが設定ファイルにもうあります。"));
            break;
        // Only this case commits. A step error without a refusal of its own comes here too and is
        // left to commitOrReport(). The refused cases go on to the load() below, which shows the
        // list as it now stands.
        case Refusal::None:
            if (commitOrReport(this, tx.commit(), store_.path())) {
                load();
                // load() looks for the old name when it restores the choice, so the renamed net
                // has to be selected by hand.
                if (QTreeWidgetItem* item = itemOf(*to)) list_->setCurrentItem(item);
            }
            return;
    }
    load();
}

// Runs the program with the ticked nets as arguments, in the order of the rows. queue_ keeps their
// names in code page 932 for readProgress(), while the arguments are Unicode.
void TPelironPatrolWin::start() {
    if (running()) return;
    queue_.clear();
    // The "--" ends the options, so a net whose name starts with a hyphen is still taken as a
    // name.
    QStringList args{QStringLiteral("patrol"), QStringLiteral("--")};
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->checkState(kNameColumn) != Qt::Checked) continue;
        queue_.push_back(netOf(item));
        args << kit::fromCp932(queue_.back());
    }
    if (queue_.empty()) {
        status_->setText(QStringLiteral("巡回するネットにチェックを付けてください。"));
        return;
    }
    patrol_ = new QProcess(this);
    patrol_->setProgram(program_);
    patrol_->setArguments(args);
    // Progress is read from standard error alone; standard output is discarded, so it neither
    // piles up in memory nor needs a reader.
    patrol_->setStandardOutputFile(QProcess::nullDevice());
    connect(patrol_, &QProcess::readyReadStandardError, this, [this] { readProgress(); });
    connect(patrol_, &QProcess::finished, this, &TPelironPatrolWin::ended);
    // QProcess emits no finished() when the program cannot be started, so ended() is called from
    // here, with -1 as the mark of that case. Other errors are left to finished().
    connect(patrol_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) ended(-1, QProcess::CrashExit);
    });
    stopping_ = false;
    // Half a line or a last message from the previous patrol must not show up in this one.
    pending_.clear();
    said_.clear();
    for (const std::string& net : queue_)
        if (QTreeWidgetItem* item = itemOf(net))
            item->setText(kResultColumn, QStringLiteral("待機中"));
    status_->setText(QStringLiteral("巡回しています…"));
    // The connections, the row texts and the status are all set before the start, so whatever
    // ended() writes comes later and is not overwritten.
    patrol_->start();
    enableButtons();
}

void TPelironPatrolWin::stop() {
    if (!running() || stopping_) return;
    // Remembered until ended(), which then words the end as a stop and not as a failure; meanwhile
    // a second click sends no second signal.
    stopping_ = true;
    // As SIGTERM from a terminal: the patrol ends the running 秀Term and stops the queue.
    patrol_->terminate();
    status_->setText(QStringLiteral("中止しています…"));
    enableButtons();
}

void TPelironPatrolWin::readProgress() {
    // Output arrives in pieces that may end anywhere. The bytes collect in pending_, and only
    // whole lines are taken out, so a line split over two reads is handled once, when its line
    // break arrives.
    pending_ += patrol_->readAllStandardError();
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
        const std::string line = pending_.left(end).toStdString();
        pending_.remove(0, end + 1);
        if (!line.starts_with(kProgress)) {
            // Each such line replaces the one before, so ended() shows the last thing the patrol
            // said.
            said_ = QString::fromStdString(line);
            continue;
        }
        for (const std::string& net : queue_) {
            const std::size_t at = line.find(tagOf(net));
            if (at == std::string::npos) continue;
            QTreeWidgetItem* item = itemOf(net);
            if (item == nullptr) break;
            // The rest of the line must be exactly "started"; any other text after the tag is
            // taken as the end of that net's run.
            if (line.compare(at + tagOf(net).size(), std::string::npos, "started") == 0) {
                item->setText(kResultColumn, QStringLiteral("巡回中…"));
            } else {
                // The line of its end: the result is kept by now.
                std::vector<launch::NetResult> results;
                // If the results cannot be read, the row keeps its text for now; ended() reloads
                // the whole list anyway.
                if (launch::Results(store_.path()).read(results))
                    item->setText(kResultColumn, resultText(launch::Results::find(results, net)));
            }
            break;
        }
    }
}

void TPelironPatrolWin::ended(int exitCode, QProcess::ExitStatus how) {
    // patrol_ is null once an end has been handled, so a second report of the same end does
    // nothing.
    if (patrol_ == nullptr) return;
    // Picks up the lines still waiting in the process before it is let go; the last of them may be
    // the reason shown below.
    readProgress();
    QString text;
    // The order matters. -1 cannot be a real exit status, which is 0 to 255, and marks a failed
    // start. A process killed by a signal counts as an abnormal end even after 中止, and only a
    // normal exit after 中止 is worded as stopped.
    if (exitCode < 0)
        text = QStringLiteral("巡回を始められませんでした: ") + patrol_->errorString();
    else if (how != QProcess::NormalExit)
        text = QStringLiteral("巡回が異常終了しました。");
    else if (stopping_)
        text = QStringLiteral("巡回を中止しました。");
    else if (exitCode == 0)
        text = QStringLiteral("巡回が終わりました。すべて正常に終了しました。");
    else if (exitCode == 1)
        text = QStringLiteral("巡回が終わりました。うまく終わらなかったネットがあります。");
    else
        text =
            QStringLiteral("巡回できませんでした(終了ステータス %1): %2").arg(exitCode).arg(said_);
    // This function runs inside a signal of the process, so the object may only be deleted later,
    // from the event loop.
    patrol_->deleteLater();
    patrol_ = nullptr;
    stopping_ = false;
    // The process and the stop mark are cleared before this call, because it ends in
    // enableButtons(). The status text is set after it, because load() may write to the same
    // label.
    load();
    status_->setText(text);
}

// Fills the schedule fields and the notes below them. saved is null when the window opens; after a
// save it is the manager's answer to enabling the timer.
void TPelironPatrolWin::loadSchedule(const launch::ManagerAnswer* saved) {
    // What the timer gets now from the installed unit and the user's drop-ins, ours or not.
    std::string unreadable;
    const std::vector<std::string> calendars = launch::userCalendars(&unreadable);
    QStringList notes;
    // The fields can show only one time with a set of days. With several calendar entries, or one
    // that scheduleOf() cannot express, they stay as they are and the note quotes the entries that
    // a save would replace.
    const std::optional<launch::Schedule> s =
        calendars.size() == 1 ? launch::scheduleOf(calendars[0]) : std::nullopt;
    if (s) {
        // Both parts are padded to two digits: hour 3 and minute 5 show as 03:05.
        time_->setText(QString::asprintf("%02d:%02d", s->hour, s->minute));
        for (std::size_t d = 0; d < days_.size(); ++d) days_[d]->setChecked(s->days[d]);
    } else if (calendars.empty()) {
        notes << QStringLiteral(
            "いまはタイマーに時刻がありません。保存すると、ここで選んだ時刻と"
            "曜日になります。");
    } else {
        QStringList quoted;
        for (const std::string& c : calendars)
            quoted << QStringLiteral("「%1」").arg(kit::fromUtf8(c));
        notes << QStringLiteral(
                     "いまの予約は%1です。保存すると、ここで選んだ時刻と曜日に置き換わり"
                     "ます。")
                     .arg(quoted.join(QString()));
    }
    if (!unreadable.empty())
        notes << QStringLiteral("予約のファイルを読めません: ") + kit::fromUtf8(unreadable);
    for (const std::string& other : launch::laterCalendarDropIns())
        notes << QStringLiteral(
                     "ドロップイン %1 にも OnCalendar があり、この予約のあとに読まれます。")
                     .arg(kit::fromUtf8(other));

    const launch::TimerState timer = launch::timerState();
    next_->setText(nextRunText(timer));
    last_->setText(lastRunText(timer));
    // After a save the answer to the enabling counts, since it tells whether the timer was
    // switched on; the state asked for just above would only tell that the manager can be reached.
    const launch::ManagerAnswer& answer = saved ? *saved : timer.answer;
    const QString command = kit::fromUtf8(std::string(launch::kEnableCommand));
    // The file is written whatever the manager answered; it reads it when it next starts.
    if (saved && saved->state != launch::Manager::Done)
        notes << QStringLiteral("予約は保存しました。");
    switch (answer.state) {
        case launch::Manager::NoAnswer:
            notes << QStringLiteral(
                         "ユーザーの systemd が応答しないので、タイマーを有効にできません。\n"
                         "ログインしているセッションの端末で次のコマンドを実行してください:\n") +
                         command;
            break;
        case launch::Manager::NoSystemctl:
            notes << QStringLiteral(
                         "systemctl がないので、タイマーを有効にできません。\n"
                         "systemd の動いている環境で次のコマンドを実行してください:\n") +
                         command;
            break;
        case launch::Manager::Failed:
            notes << QStringLiteral("タイマーを有効にできませんでした: ") +
                         kit::fromUtf8(answer.said);
            break;
        case launch::Manager::Done:
            if (saved)
                notes << QStringLiteral("予約を保存し、タイマーを有効にしました。");
            else if (timer.installed && !timer.enabled)
                notes << QStringLiteral(
                    "タイマーは有効ではありません。予約を保存すると有効になります。");
            break;
    }
    scheduleNote_->setText(notes.join(QLatin1Char('\n')));
    // An empty note is hidden, so that it takes no room in the group.
    scheduleNote_->setVisible(!notes.isEmpty());
}

// Every test comes before the first write, so a refused entry leaves the old schedule in force and
// the fields as the user typed them.
void TPelironPatrolWin::saveSchedule() {
    launch::Schedule wanted;
    bool anyDay = false;
    for (std::size_t d = 0; d < days_.size(); ++d) {
        wanted.days[d] = days_[d]->isChecked();
        anyDay = anyDay || wanted.days[d];
    }
    if (!anyDay) return warn(QStringLiteral("巡回する曜日を一つ以上選んでください。"));
    const std::optional<launch::Schedule> timed =
        launch::withTime(wanted, time_->text().toStdString());
    if (!timed)
        return warn(
            QStringLiteral("時刻「%1」を読めません。時:分 の形で入力してください(例 01:30)。")
                .arg(time_->text()));
    // systemd's own reading decides, before anything is written.
    const std::string calendar = launch::onCalendar(*timed);
    const launch::CalendarCheck check = launch::checkCalendar(calendar);
    // Tested before check.ok, because without the analyzer there is no verdict on the time, and
    // the user needs a package rather than another time.
    if (!check.analyzer)
        return warn(
            QStringLiteral("systemd-analyze がないので、時刻を確かめられません。"
                           "Debian のパッケージ systemd を入れてください。"));
    if (!check.ok)
        return warn(QStringLiteral("systemd がこの時刻を受け付けません: %1\n%2")
                        .arg(time_->text(), kit::fromUtf8(check.said)));
    // After a failed write the timer is not touched.
    if (const settings::Status s = launch::writeCalendar(calendar); !s)
        return warn(QStringLiteral("予約を保存できませんでした。\nファイル: %1\n理由: %2")
                        .arg(kit::fromUtf8(launch::scheduleDropInPath()), storeFailureDetail(s)));
    // The answer is not treated as an error here, because the schedule is already on disk:
    // loadSchedule() turns it into a note, reads the units again and shows the next run as the
    // manager now sees it.
    const launch::ManagerAnswer answer = launch::enableTimer();
    loadSchedule(&answer);
}

}  // namespace peliron::dialogs
