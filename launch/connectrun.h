// One connect run, as 実行 in the connect dialog, `peliron connect` and each net of `peliron
// patrol` make it: the run lock of the settings file, the run options recorded in one commit,
// then the start of the terminal that the file records. The macro reads the AccNet of the run
// that holds the lock, so nothing is written without it; the terminal's keeper holds the lock
// on until every process of the start has ended.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "launch/process.h"
#include "launch/runlock.h"
#include "launch/runoptions.h"
#include "settings/status.h"

namespace peliron::settings {
class Reader;
class Store;
}  // namespace peliron::settings

namespace peliron::launch {

// How a record went: recorded, or why nothing was written.
struct Recording {
    enum class Outcome {
        Recorded,
        Busy,         // another run holds the lock, or it could not be taken: lock() says which
        Unreadable,   // the settings file cannot be read; status says why
        Refused,      // the options of the run refused it (a net no longer in the list)
        NotRecorded,  // a write or the commit failed; status says why
        CannotStart,  // the terminal could not be started now; startError says why
    };
    Outcome outcome = Outcome::Recorded;
    settings::Status status;
    StartError startError;
    explicit operator bool() const { return outcome == Outcome::Recorded; }
};

// The options a run records, worked out from the file as the commit reads it; nullopt refuses
// the run.
using OptionsFromFile = std::function<std::optional<RunOptions>(const settings::Reader& file)>;

class ConnectRun {
  public:
    // No run: a slot that a run can be moved into.
    ConnectRun() = default;
    // Takes the run lock of the store's file without waiting; held() tells whether it got it.
    // The store must outlive the run.
    explicit ConnectRun(settings::Store& store);
    // A run that ends, or is moved over, without the start of its last record flushes that
    // record then.
    ConnectRun(ConnectRun&& o) noexcept;
    ConnectRun& operator=(ConnectRun&& o) noexcept;
    ~ConnectRun();

    bool held() const { return lock_.held(); }
    const RunLock& lock() const { return lock_; }

    // Records AccNet and the options of the run in one commit, as the file stands; a run
    // that holds the lock may record again (the next net of a queue). What would stop the
    // terminal's start (terminalStartProblem) is checked first: then nothing is written. The
    // file is in place for the terminal when this returns; its flush to the disk follows at
    // start(), or at the store's next commit.
    Recording record(const OptionsFromFile& options);
    Recording record(const RunOptions& options);

    // The terminal that the last record's commit left in the file for the run.
    const TerminalStart& recorded() const { return recorded_; }

    // Starts the terminal that the file records for the run (HideTerm with AccNet, as an
    // icon when IconRun is set), as the record's commit left them, under a keeper that holds
    // the lock while it runs. With Wait::Yes the keeper is the caller's child, which ends the start
    // at the time limit (0: none) and when the caller ends; ChildWatch::waitKept waits for it.
    // The record's commit is flushed to the disk and the history tidied (Store::tidy) while
    // the keeper starts it: flushed() tells how the flush went.
    StartResult start(Wait wait = Wait::No, std::chrono::milliseconds limit = {});
    // Not ok when the last record is in place but its flush failed: a power cut may bring the
    // file before it back.
    const settings::Status& flushed() const { return flushed_; }

    // Makes the keeper of the next start ahead: while the one before runs (a queue with nets
    // to come), or before the first record, whose commit its making then overlaps. A process
    // that does not copy its keepers makes none; a detached start that it keeps stays this
    // process's child, so only a process that ends after such a start makes one for it.
    void prepareNextStart();

  private:
    // The record's flush and the history's tidying that the store still holds for the run.
    void flushLeft();

    settings::Store* store_ = nullptr;
    RunLock lock_;
    TerminalStart recorded_;
    settings::Status flushed_;
    StandbyKeeper standby_;  // ends before the lock goes
};

}  // namespace peliron::launch
