/*
 * Reads the doctor command's arguments, mends the surroundings of the terminal when asked, then
 * checks them and prints one line per finding. The checks run after the mending, so the lines and
 * the exit status tell the state that the mending left. Findings and changes go to standard
 * output; usage errors and the progress of making the prefix go to standard error.
 */
#include "cli/doctor.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "launch/envcheck.h"

namespace peliron::cli {

namespace {

using launch::Language;

constexpr const char kDoctorUsage[] =
    "usage: peliron doctor [--fix]\n"
    "Checks what 秀Term needs around it and prints one line per part, ✓ when it is ready,\n"
    "✗ with what to do when it is not, – when it could not be checked: wine, the 32-bit Wine\n"
    "for a 16- or 32-bit 秀Term, the ja_JP.UTF-8 locale, the Wine prefix and its code page\n"
    "under that locale, 秀Term (HideTerm) and the editor (Editor) where Wine looks for them,\n"
    "a display (or Xvfb for a private one), Japanese fonts that fontconfig shows (a\n"
    "monospaced one among them), the Japanese face names (ＭＳ ゴシック, MS Gothic, ...) mapped\n"
    "in the prefix, the settings file (readable, writable by you, by you only), the state\n"
    "folders, and the scheduled patrol's systemd units (when systemctl --user answers).\n"
    "Options:\n"
    "  --fix    mend what can be mended without the network, saying each change: make the\n"
    "           prefix, and map each Japanese face name that the prefix does not map yet in\n"
    "           HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements (through wine reg):\n"
    "           ＭＳ ゴシック and MS Gothic to the monospaced Japanese font, the P and UI\n"
    "           Gothic names to the proportional sans, the Mincho names to the serif. Names\n"
    "           already mapped stay as they are; nothing else changes. Then checks again.\n"
    "Exit status: 0 when every check passes, 1 when something is missing, 64 usage.\n";

// Flushes after every write, so a line shows at once even when standard output is a pipe. A failed
// write is not reported here: it stays in the stream's error flag, which doctorCommand tests once
// at the end.
void put(const std::string& line, std::FILE* to) {
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
}

std::string lineOf(const launch::Check& c) {
    const char* mark = c.verdict == launch::Verdict::Pass   ? "✓"
                       : c.verdict == launch::Verdict::Fail ? "✗"
                                                            : "–";
    std::string line = std::string(mark) + " " + launch::topicName(c.topic, Language::English) +
                       ": " + launch::findingText(c, Language::English);
    const std::string fix = launch::fixText(c, Language::English);
    if (!fix.empty()) line += " — fix: " + fix;
    return line + "\n";
}

}  // namespace

int doctorCommand(std::span<char*> args) {
    bool fix = false;
    // The first --help or unknown argument decides, and mending waits until the loop is over:
    // "--fix --help" and "--fix x" both change nothing.
    for (const std::string_view a : args) {
        if (a == "--help") {
            std::fputs(kDoctorUsage, stdout);
            // fputs may only fill the buffer, so a write that fails can show first at the flush.
            return std::fflush(stdout) == 0 ? kExitOk : kExitRefused;
        }
        if (a != "--fix") {
            report(kExitUsage, "doctor takes only --fix: " + std::string(a));
            std::fputs(kDoctorUsage, stderr);
            return kExitUsage;
        }
        fix = true;
    }
    if (fix) {
        // Each change on standard output as it is made; the progress of the long ones on
        // standard error.
        const std::vector<launch::Step> steps = launch::mendEnvironment([](const launch::Step& s) {
            const std::string text = launch::stepText(s, Language::English);
            // Making the prefix is announced as progress, not as a change, so it stays out of the
            // list of changes on standard output.
            if (s.change == launch::Change::MakingPrefix)
                report(kExitOk, text);
            else
                put((s.failed() ? "✗ " : "changed: ") + text + "\n", stdout);
        });
        bool changed = false;
        // Stays false for an empty list of steps too, which then prints "nothing changed".
        for (const launch::Step& s : steps) changed = changed || s.changed();
        if (!changed) put("nothing changed\n", stdout);
    }
    const std::vector<launch::Check> checks = launch::checkEnvironment();
    for (const launch::Check& c : checks) put(lineOf(c), stdout);
    // An output error outranks the verdicts: whoever reads the list may not have all of it, so
    // neither 0 nor 1 would be true to what was printed.
    if (std::ferror(stdout)) return report(kExitRefused, "cannot write the output");
    return launch::allPassed(checks) ? kExitOk : kExitFailed;
}

}  // namespace peliron::cli
