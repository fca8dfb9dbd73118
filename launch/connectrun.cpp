#include "launch/connectrun.h"

#include <utility>

#include "settings/store.h"

namespace peliron::launch {

ConnectRun::ConnectRun(settings::Store& store)
    : store_(&store), lock_(RunLock::take(store.path())) {}

ConnectRun::ConnectRun(ConnectRun&& o) noexcept
    : store_(std::exchange(o.store_, nullptr)),
      lock_(std::move(o.lock_)),
      recorded_(std::move(o.recorded_)),
      flushed_(std::move(o.flushed_)),
      standby_(std::move(o.standby_)) {}

ConnectRun& ConnectRun::operator=(ConnectRun&& o) noexcept {
    if (this != &o) {
        flushLeft();
        // The standby ends before the lock it holds goes.
        standby_ = std::move(o.standby_);
        lock_ = std::move(o.lock_);
        store_ = std::exchange(o.store_, nullptr);
        recorded_ = std::move(o.recorded_);
        flushed_ = std::move(o.flushed_);
    }
    return *this;
}

ConnectRun::~ConnectRun() {
    flushLeft();
}

void ConnectRun::flushLeft() {
    if (store_ != nullptr) flushed_ = store_->tidy();
}

Recording ConnectRun::record(const OptionsFromFile& options) {
    using Outcome = Recording::Outcome;
    if (!held()) return {Outcome::Busy, {}, {}};
    settings::Transaction file = store_->transaction();
    if (!file.status()) return {Outcome::Unreadable, file.status(), {}};
    const std::optional<RunOptions> chosen = options(file);
    if (!chosen) return {Outcome::Refused, {}, {}};
    // The terminal as the file names it, started for this net: checked before a byte is
    // written, so that a run that cannot start leaves the file and its history as they were.
    const TerminalStart terminal = recordedTerminalStart(file);
    if (std::optional<StartError> problem = terminalStartProblem(terminal.hideTerm, chosen->net))
        return {Outcome::CannotStart, {}, std::move(*problem)};
    settings::Status s = recordRunOptions(file, *chosen);
    // The terminal reads the file at once; its flush to the disk follows once it has started.
    if (s) s = file.commit(settings::Transaction::Durable::AtTidy);
    if (!s) return {Outcome::NotRecorded, s, {}};
    lock_.setNet(chosen->net);
    recorded_ = recordedTerminalStart(file);
    return {};
}

Recording ConnectRun::record(const RunOptions& options) {
    return record([&options](const settings::Reader&) { return std::optional(options); });
}

StartResult ConnectRun::start(Wait wait, std::chrono::milliseconds limit) {
    // A slot that no run was moved into has nothing recorded to start.
    if (store_ == nullptr) return {};
    // The record's flush, and the history's tidying, once the terminal is on its way: while
    // its keeper starts it, or after a start that no keeper took.
    bool flushed = false;
    const Keep keep{lock_.fd(), limit, &standby_, [this, &flushed] {
                        flushLeft();
                        flushed = true;
                    }};
    StartResult started =
        startTerminal(recorded_.hideTerm, recorded_.net, recorded_.show, wait, &keep);
    if (!flushed) flushLeft();
    return started;
}

void ConnectRun::prepareNextStart() {
    if (store_ != nullptr && held() && !standby_.ready()) standby_ = StandbyKeeper(lock_.fd());
}

}  // namespace peliron::launch
