#include "dialogs/patrolwin.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <ctime>
#include <optional>

#include "dialogs/savereport.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "launch/results.h"
#include "launch/runlock.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/quoted.h"
#include "settings/store.h"

namespace peliron::dialogs {

namespace {

constexpr int kNameColumn = 0, kResultColumn = 1;
constexpr int kNetRole = Qt::UserRole;  // the net's name in code page 932

std::string netOf(const QTreeWidgetItem* item) {
    return item->data(kNameColumn, kNetRole).toByteArray().toStdString();
}

// The tag of a net in the patrol's progress lines: "] NAME: ".
std::string tagOf(const std::string& net) {
    return "] " + settings::quoted(settings::cp932ToUtf8Lossy(net)) + ": ";
}

constexpr char kProgress[] = "peliron: patrol: [";

}  // namespace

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

    auto* side = new QVBoxLayout;
    for (QPushButton* b : {up_, down_, rename_}) side->addWidget(b);
    side->addStretch();
    for (QPushButton* b : {start_, stop_, close}) side->addWidget(b);
    auto* row = new QHBoxLayout;
    row->addWidget(list_);
    row->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(status_);

    connect(up_, &QPushButton::clicked, this, [this] { moveChosen(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { moveChosen(1); });
    connect(rename_, &QPushButton::clicked, this, [this] { renameChosen(); });
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop(); });
    connect(close, &QPushButton::clicked, this, &TPelironPatrolWin::reject);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { enableButtons(); });
    load();
}

TPelironPatrolWin::~TPelironPatrolWin() {
    // A patrol that outlives the window would run on unseen: it ends as 中止 ends it.
    if (patrol_ != nullptr) {
        patrol_->disconnect(this);
        patrol_->terminate();
        patrol_->waitForFinished(60000);
    }
}

void TPelironPatrolWin::reject() {
    if (running()) {
        status_->setText(QStringLiteral("巡回中は閉じられません。先に中止してください。"));
        return;
    }
    QDialog::reject();
}

QTreeWidgetItem* TPelironPatrolWin::itemOf(const std::string& net) const {
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (settings::namesMatch(netOf(list_->topLevelItem(i)), net)) return list_->topLevelItem(i);
    return nullptr;
}

void TPelironPatrolWin::load() {
    // The check boxes and the choice follow the nets, wherever they stand now.
    std::vector<std::pair<std::string, bool>> checked;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        checked.emplace_back(netOf(list_->topLevelItem(i)),
                             list_->topLevelItem(i)->checkState(kNameColumn) == Qt::Checked);
    const std::string chosen = list_->currentItem() ? netOf(list_->currentItem()) : std::string();
    std::vector<launch::NetResult> results;
    const settings::Status read = launch::Results(store_.path()).read(results);
    list_->clear();
    for (const std::string& net : settings::readNetList(store_.snapshot())) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(kNameColumn, kit::fromCp932(net));
        item->setData(kNameColumn, kNetRole, QByteArray::fromStdString(net));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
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
    enableButtons();
}

void TPelironPatrolWin::enableButtons() {
    const int at = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    const bool idle = !running();
    up_->setEnabled(idle && at > 0);
    down_->setEnabled(idle && at >= 0 && at + 1 < list_->topLevelItemCount());
    rename_->setEnabled(idle && at >= 0);
    start_->setEnabled(idle && list_->topLevelItemCount() > 0);
    stop_->setEnabled(running() && !stopping_);
}

void TPelironPatrolWin::warn(const QString& text) {
    kit::messageBox(this, {windowTitle(), text, kit::MessageIcon::Warning});
}

void TPelironPatrolWin::moveChosen(int delta) {
    if (running() || list_->currentItem() == nullptr) return;
    const std::string net = netOf(list_->currentItem());
    bool gone = false;
    // The place is counted in the list as the file holds it at the commit.
    settings::Transaction tx = store_.transaction();
    tx.change([&](settings::Transaction& t) {
        const std::vector<std::string> names = settings::readNetList(t);
        const int at = settings::findNet(names, net);
        gone = at < 0;
        if (gone) return settings::Status(settings::Code::BadValue, "the net is not listed");
        return settings::moveNet(t, names[static_cast<std::size_t>(at)], std::max(at + delta, 0));
    });
    if (gone) {
        warn(QStringLiteral("そのネットはもう一覧にありません。"));
    } else {
        commitOrReport(this, tx.commit(), store_.path());
    }
    load();
}

void TPelironPatrolWin::renameChosen() {
    if (running() || list_->currentItem() == nullptr) return;
    const std::string from = netOf(list_->currentItem());
    bool ok = false;
    const QString typed =
        QInputDialog::getText(this, QStringLiteral("名前の変更"), QStringLiteral("新しい名前(&N):"),
                              QLineEdit::Normal, kit::fromCp932(from), &ok);
    if (!ok) return;
    const std::optional<std::string> to = kit::toCp932(typed);
    if (!to || typed.contains(QLatin1Char('\r')) || typed.contains(QLatin1Char('\n')))
        return warn(QStringLiteral("その名前には設定ファイルに書けない文字があります。"));
    if (to->find_first_not_of(" \t\v\f\x1a") == std::string::npos)
        return warn(QStringLiteral("名前がありません。"));
    if (to->size() >= settings::kNetNameCapacity)
        return warn(QStringLiteral("名前が長すぎます。シフトJISで%1バイトまでです。")
                        .arg(settings::kNetNameCapacity - 1));
    if (!settings::checkNetName(*to))
        return warn(QStringLiteral("その名前はネットには使えません。"));
    // A running macro reads its net's section by name.
    const launch::RunLock lock = launch::RunLock::take(store_.path());
    if (!lock.held()) return warn(QStringLiteral("秀Term が動いている間は名前を変えられません。"));
    enum class Refusal { None, Gone, Listed, Section } refusal = Refusal::None;
    settings::Transaction tx = store_.transaction();
    tx.change([&](settings::Transaction& t) {
        refusal = Refusal::None;
        const std::vector<std::string> names = settings::readNetList(t);
        const int at = settings::findNet(names, from);
        if (at < 0) refusal = Refusal::Gone;
        const int other = settings::findNet(names, *to);
        if (at >= 0 && other >= 0 && other != at) refusal = Refusal::Listed;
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
        case Refusal::None:
            if (commitOrReport(this, tx.commit(), store_.path())) {
                load();
                if (QTreeWidgetItem* item = itemOf(*to)) list_->setCurrentItem(item);
            }
            return;
    }
    load();
}

void TPelironPatrolWin::start() {
    if (running()) return;
    queue_.clear();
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
    patrol_->setStandardOutputFile(QProcess::nullDevice());
    connect(patrol_, &QProcess::readyReadStandardError, this, [this] { readProgress(); });
    connect(patrol_, &QProcess::finished, this, &TPelironPatrolWin::ended);
    connect(patrol_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) ended(-1, QProcess::CrashExit);
    });
    stopping_ = false;
    pending_.clear();
    said_.clear();
    for (const std::string& net : queue_)
        if (QTreeWidgetItem* item = itemOf(net))
            item->setText(kResultColumn, QStringLiteral("待機中"));
    status_->setText(QStringLiteral("巡回しています…"));
    patrol_->start();
    enableButtons();
}

void TPelironPatrolWin::stop() {
    if (!running() || stopping_) return;
    stopping_ = true;
    // As SIGTERM from a terminal: the patrol ends the running 秀Term and stops the queue.
    patrol_->terminate();
    status_->setText(QStringLiteral("中止しています…"));
    enableButtons();
}

void TPelironPatrolWin::readProgress() {
    pending_ += patrol_->readAllStandardError();
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
        const std::string line = pending_.left(end).toStdString();
        pending_.remove(0, end + 1);
        if (!line.starts_with(kProgress)) {
            said_ = QString::fromStdString(line);
            continue;
        }
        for (const std::string& net : queue_) {
            const std::size_t at = line.find(tagOf(net));
            if (at == std::string::npos) continue;
            QTreeWidgetItem* item = itemOf(net);
            if (item == nullptr) break;
            if (line.compare(at + tagOf(net).size(), std::string::npos, "started") == 0) {
                item->setText(kResultColumn, QStringLiteral("巡回中…"));
            } else {
                // The line of its end: the result is kept by now.
                std::vector<launch::NetResult> results;
                if (launch::Results(store_.path()).read(results))
                    item->setText(kResultColumn, resultText(launch::Results::find(results, net)));
            }
            break;
        }
    }
}

void TPelironPatrolWin::ended(int exitCode, QProcess::ExitStatus how) {
    if (patrol_ == nullptr) return;
    readProgress();
    QString text;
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
    patrol_->deleteLater();
    patrol_ = nullptr;
    stopping_ = false;
    load();
    status_->setText(text);
}

}  // namespace peliron::dialogs
