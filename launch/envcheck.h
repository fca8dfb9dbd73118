// What 秀Term needs around it, checked one part at a time, and what can be mended without the
// network: the Wine prefix made, and the Japanese face names mapped to installed fonts. The
// command `peliron doctor` and the window's 環境の確認 show the same checks, in English and in
// Japanese. No Qt.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launch/language.h"
#include "launch/process.h"

namespace peliron::launch {

// The parts, in the order they are checked and shown.
enum class Topic {
    Wine,
    Wine32,
    Locale,
    Prefix,
    CodePage,
    Terminal,
    Editor,
    Display,
    Fonts,
    FaceNames,
    SettingsFile,
    StateFolders,
    Schedule,
};

enum class Verdict { Pass, Fail, Skipped };

// What a check found; each has its words (and, for a failure, its fix) in both languages.
enum class Finding {
    // Not checked, and why not.
    SkippedNoWine,
    SkippedNoLocale,  // subject: the locale
    SkippedNoPrefix,
    SkippedNoSystemctl,
    SkippedNoAnswer,  // subject: what systemctl said, after ": ", or empty
    WineFound,
    WineMissing,
    Wine32Present,
    Wine32NotNeeded,
    Wine32Missing,
    LocaleFound,
    LocaleMissing,
    PrefixMade,
    PrefixNotMade,
    CodePage932,
    CodePageOther,
    CodePageUnread,
    ProgramFound,
    ProgramWineOwn,
    TerminalMissing,
    EditorMissing,
    DisplayOpens,
    DisplayPrivate,
    DisplayMissing,
    FontsFound,
    FontsNoMono,
    FontsNone,
    FacesMapped,
    FacesUnmapped,
    FacesUnread,
    SettingsOk,
    SettingsAbsent,
    SettingsUnreadable,
    SettingsInvalid,
    SettingsForeign,
    SettingsReadOnly,
    SettingsOpen,
    StateOk,
    StateNotWritable,
    TimerEnabled,
    TimerDisabled,
    TimerMissing,
};

struct Check {
    Topic topic;
    Verdict verdict;
    Finding finding;
    std::string subject;  // UTF-8: the path, the program, the reason the words name
    std::string detail;   // UTF-8: a second thing they name, when any
};

// Whether the checks tell this reason of a failed start: they then name it with its fix.
bool environmentCheckCovers(StartFailure kind);

// Every check, on this process's environment and the settings file it names.
std::vector<Check> checkEnvironment();

// True when no check failed.
bool allPassed(const std::vector<Check>& checks);

// The name of the part, what was found, and for a failure what to do about it.
std::string topicName(Topic topic, Language language);
std::string findingText(const Check& check, Language language);
std::string fixText(const Check& check, Language language);  // empty when there is nothing to do

// A change that the mending made or tried.
enum class Change {
    MakingPrefix,    // progress: the prefix is being made (subject: it)
    PrefixMade,      // subject: the prefix
    PrefixFailed,    // subject: the prefix, detail: why
    FaceMapped,      // subject: the face name, detail: the family
    FaceFailed,      // subject: the face name, detail: why
    NoFontForFace,   // subject: the face name: no installed font of its kind
    RegistryUnread,  // subject: why
    CannotMend,      // subject: what is missing first (wine, the locale)
};

struct Step {
    Change change;
    std::string subject, detail;
    bool failed() const;
    bool changed() const;  // the prefix or the registry now differs
};

std::string stepText(const Step& step, Language language);

// Mends what it can without the network and says each step as it happens: makes the prefix
// (with the Japanese locale, offering no download) and maps each Japanese face name that the
// prefix does not map yet to the installed font of its kind, through Wine's `reg`. A name the
// user mapped stays as it is. Nothing else changes; a second run changes nothing.
std::vector<Step> mendEnvironment(const std::function<void(const Step&)>& progress);

}  // namespace peliron::launch
