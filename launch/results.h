// How each net's last patrol went, kept per settings file in the state folder (never in the
// settings file, which is the macro's): when it started, how long it took, how it ended.
//
// Layout: ROOT/NAME-HASH.results for the settings file at a canonical path (settings/paths.h),
// 0600 in a 0700 folder. Its first line names that path; then one line per net, fields apart
// by tabs: the start (seconds since 1970), the time taken (ms), the outcome's word, its code,
// the net (code page 932) and why it did not start, the last two with "\\", tab, CR and LF
// escaped. A write takes the lock ".NAME-HASH.results.commit.lock" beside it, reads the file,
// puts the net's line in and renames a whole new file over it, so that no writer undoes
// another's line and a reader sees one whole file.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/status.h"

namespace peliron::settings {
class FileSystem;
}

namespace peliron::launch {

// How a net's patrol ended: the one classification of the patrol's lines, its summary, the
// results, the notification and the retries.
enum class Outcome {
    Normal,       // exit status 0
    ErrorStatus,  // code: its exit status
    Crashed,      // code: the signal that ended it
    TimedOut,     // the time limit passed and it was ended
    NotStarted,   // why: the reason
    Interrupted,  // code: the end signal that stopped the patrol
};

struct OutcomeWords {
    Outcome outcome;
    std::string_view word;      // in the results file
    std::string_view japanese;  // in the notification
};
inline constexpr OutcomeWords kOutcomes[] = {
    {Outcome::Normal, "normal", "正常に終了"},
    {Outcome::ErrorStatus, "error", "エラーで終了"},
    {Outcome::Crashed, "crash", "異常終了"},
    {Outcome::TimedOut, "timed-out", "時間切れ"},
    {Outcome::NotStarted, "not-started", "開始できず"},
    {Outcome::Interrupted, "interrupted", "中断"},
};
const OutcomeWords& wordsOf(Outcome outcome);

// An outcome that a retry may mend: the terminal ran and failed, or ran out of time.
bool retried(Outcome outcome);

struct NetResult {
    std::string net;  // code page 932, as the net list spells it
    std::time_t started = 0;
    std::chrono::milliseconds took{};
    Outcome outcome = Outcome::Normal;
    int code = 0;
    std::string why;  // UTF-8
};

// "SIGTERM", or "signal N" for a number without a name.
std::string signalName(int sig);

// What the patrol's lines say of the outcome: "ended normally", "ended with status 3",
// "ended by SIGSEGV", "timed out", "not started: WHY", "stopped by SIGTERM".
std::string outcomeText(const NetResult& result);

// h:mm:ss.
std::string elapsedText(std::chrono::milliseconds took);

// The local date and time with its zone, "2027-01-04 01:30:00 +0900", as the patrol log and
// `nets --long` give it.
std::string dateText(std::time_t when);

class Results {
  public:
    // "results" in the state directory: $XDG_STATE_HOME/peliron/results.
    static std::string defaultRoot();

    explicit Results(std::string settingsPath, std::string root = defaultRoot());
    Results(std::string settingsPath, std::string root, settings::FileSystem& fs);

    // The results of the settings file's nets, in the order first recorded; none when there
    // is no file yet. Lines that do not read are left out.
    [[nodiscard]] settings::Status read(std::vector<NetResult>& out) const;
    // The net's line takes the place of its earlier one (the net name rule), or is added.
    [[nodiscard]] settings::Status record(const NetResult& result);
    // Several in one write, in their order: a later one of the same net wins.
    [[nodiscard]] settings::Status record(std::span<const NetResult> results);

    // The file of the settings file's results, empty when its directory does not resolve.
    std::string file() const;

    // The result of the net among those read (the net name rule).
    static const NetResult* find(std::span<const NetResult> results, std::string_view net);

    // The bytes of a results file, and back.
    static std::string serialize(const std::string& canonical, std::span<const NetResult> rs);
    static std::vector<NetResult> parse(std::string_view bytes);

  private:
    // The file of the settings file at that canonical path.
    std::string fileOf(const std::string& canonical) const;
    // The results' lines, without the file's first line.
    static std::string lines(std::span<const NetResult> rs);
    // The file's bytes; none when there is no file.
    settings::Status readBytes(const std::string& path, std::string& bytes) const;
    // The lines added at the end of the file, and flushed.
    settings::Status append(const std::string& path, const std::string& more) const;

    std::string settingsPath_, root_;
    settings::FileSystem* fs_;
};

}  // namespace peliron::launch
