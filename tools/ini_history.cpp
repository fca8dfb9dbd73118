/*
 * Answers the history command: lists the kept versions of the settings file, shows how one differs
 * from the current file, or puts one back. The entry point at the end parses the arguments, opens
 * the store and hands its history and the resolved target to one of three functions. Listing and
 * showing turn raw bytes into a parsed, printable form and compare two of those; restoring passes
 * the raw bytes to a transaction. Output is gathered into one string and printed at the end, so a
 * call that fails on the way prints only its error.
 */
#include "ini_history.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "settings/codepage.h"
#include "settings/history.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/profile.h"
#include "settings/quoted.h"
#include "settings/store.h"

namespace peliron::ini {

namespace st = settings;

namespace {

// One fixed length for every value, so the mask does not tell how long a password is.
constexpr std::string_view kMask = "********";
// Stands between two rows of the listing where the older version was not followed directly by the
// newer content; the text has its own line ends.
constexpr const char kGapLine[] =
    "          (replaced once or more without a version kept: the history could not be\n"
    "           written, or another program replaced the file)\n";

// Takes decimal digits only, and the whole argument: "12x" stops before the end, "-1" and "" do
// not parse, a number too large for the type sets ec, and 0 is refused because versions count from
// 1. After a refusal out may still have been written ("12x" leaves 12), so callers use it only on
// true.
bool parseNumber(std::string_view s, unsigned long& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() && out > 0;
}

// Local time to the second; the text is 19 characters for a four-digit year, the width that the
// listing's "saved" column gives it.
std::string timeText(const timespec& t) {
    std::tm tm{};
    localtime_r(&t.tv_sec, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// One file as the listing and the comparison see it: its keys, names and values in UTF-8.
struct Section {
    // Held as it will be shown, converted and escaped, so the comparisons below work on the shown
    // text and not on the stored bytes.
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};
struct Content {
    // The file's bytes unconverted: they tell whether two contents are identical, and whether
    // something differs that no key shows.
    std::string bytes;
    std::vector<Section> sections;
    std::vector<std::string> nets;  // the net list, UTF-8
};

// Control characters of a hand-edited file (C0, DEL and, in UTF-8, C1) as \xNN, so that none
// reaches the terminal as a command of its own.
std::string printable(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // In UTF-8 the C1 characters are the pairs C2 80 to C2 9F. The bound on i keeps a lone C2
        // at the end of the text from reading past it.
        const bool c1 = c == 0xC2 && i + 1 < s.size() &&
                        static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        // Steps over the lead byte, so the pair gives one escape: C2 9B becomes \x9B, as the
        // single byte 1B becomes \x1B. Tab is let through.
        if (c1) c = static_cast<unsigned char>(s[++i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F || c1) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Content contentOf(std::string bytes) {
    Content c;
    const st::Document doc = st::Document::parse(bytes);
    // Conversion comes before escaping because printable looks for C1 as UTF-8 pairs; in code page
    // 932 the byte C2 is a character by itself, and the byte after it may begin another.
    auto shown = [&](std::string_view s) {
        return printable(doc.utf8() ? std::string(s) : st::cp932ToUtf8Lossy(s));
    };
    for (const std::string& section : doc.sectionNames()) {
        Section s{shown(section), {}};
        for (const std::string& key : doc.keyNames(section))
            if (auto v = doc.find(section, key)) s.keys.emplace_back(shown(key), shown(*v));
        c.sections.push_back(std::move(s));
    }
    for (const std::string& net : st::readNetList(st::Snapshot(doc)))
        c.nets.push_back(st::cp932ToUtf8Lossy(net));  // shown quoted and escaped
    // Moved last, when the document parsed from these bytes has been read for the last time.
    c.bytes = std::move(bytes);
    return c;
}

// Section, key and net names are all matched through this one rule, so a lookup and a comparison
// cannot disagree about what counts as the same name. Values are compared exactly instead.
bool same(std::string_view a, std::string_view b) {
    return st::namesMatch(a, b, false);
}

// The first match wins. The pointer leads into c, which must outlive it and stay unchanged.
const Section* findSection(const Content& c, std::string_view name) {
    for (const Section& s : c.sections)
        if (same(s.name, name)) return &s;
    return nullptr;
}

// A null section counts as one without keys, so a section that only one side holds needs no
// special case in the callers.
const std::string* findValue(const Section* s, std::string_view key) {
    if (!s) return nullptr;
    for (const auto& [k, v] : s->keys)
        if (same(k, key)) return &v;
    return nullptr;
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
    for (const std::string& n : names)
        if (same(n, name)) return true;
    return false;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + st::quoted(n);
    return s;
}

// The keys whose value differs, or that only one side holds.
std::vector<std::string> changedKeys(const Section* a, const Section* b) {
    // Either side may be null. With X=1, Y=2 in a and Y=3, Z=4 in b the result is X, Y, Z: first
    // a's keys in their order, then those that only b has.
    std::vector<std::string> out;
    if (a)
        for (const auto& [k, v] : a->keys)
            if (const std::string* w = findValue(b, k); !w || *w != v) out.push_back(k);
    // Only keys that a lacks are added here; a changed key is already in the list from the first
    // pass and would be named twice.
    if (b)
        for (const auto& [k, v] : b->keys)
            if (!findValue(a, k)) out.push_back(k);
    return out;
}

// What changed from the older content to the newer, in words; no value is named.
std::string changes(const Content& older, const Content& newer) {
    if (older.bytes == newer.bytes) return "no change";
    std::vector<std::string> parts;
    // Kept beyond the net messages: the section loops below look names up in them, so as not to
    // report the same change again.
    std::vector<std::string> added, removed;
    for (const std::string& n : newer.nets)
        if (!listed(older.nets, n)) added.push_back(n);
    for (const std::string& n : older.nets)
        if (!listed(newer.nets, n)) removed.push_back(n);
    if (!added.empty())
        parts.push_back((added.size() > 1 ? "nets added: " : "net added: ") + joinNames(added));
    if (!removed.empty())
        parts.push_back((removed.size() > 1 ? "nets removed: " : "net removed: ") +
                        joinNames(removed));
    // The same names on both sides, but in another order or spelling: A, B against B, A gives no
    // net added or removed, yet the lists are unequal.
    if (added.empty() && removed.empty() && older.nets != newer.nets)
        parts.push_back("net list changed");
    std::vector<std::string> keyChanges, sectionsAdded, sectionsRemoved;
    for (const Section& s : older.sections) {
        if (same(s.name, st::kEntrySection)) continue;
        const Section* t = findSection(newer, s.name);
        if (!t) {
            // A net that went together with the section of its name is already told as "net
            // removed", so the section is not told as well.
            if (!listed(removed, s.name)) sectionsRemoved.push_back("[" + s.name + "]");
            continue;
        }
        if (auto keys = changedKeys(&s, t); !keys.empty())
            keyChanges.push_back("[" + s.name + "] " + joinNames(keys));
    }
    // The second pass looks only for sections the older content lacks; those on both sides were
    // compared key by key above.
    for (const Section& t : newer.sections) {
        if (same(t.name, st::kEntrySection) || findSection(older, t.name)) continue;
        if (!listed(added, t.name)) sectionsAdded.push_back("[" + t.name + "]");
    }
    if (!sectionsAdded.empty()) parts.push_back("sections added: " + joinNames(sectionsAdded));
    if (!sectionsRemoved.empty())
        parts.push_back("sections removed: " + joinNames(sectionsRemoved));
    if (!keyChanges.empty()) {
        std::string s = "keys changed: ";
        for (std::size_t i = 0; i < keyChanges.size(); ++i) s += (i ? "; " : "") + keyChanges[i];
        parts.push_back(s);
    }
    if (parts.empty()) return "comments, blanks or line ends only";
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "; ") + p;
    return s;
}

// One of three states: content set, error set, or neither when there is no file. The inode and the
// time mean something only beside content.
struct Current {
    std::optional<Content> content;  // nullopt: no file
    std::string error;               // set: the file cannot be read
    ino_t ino = 0;
    timespec saved{};
};

Current readCurrent(const st::History& history, const std::string& target) {
    Current c;
    struct stat sb {};
    if (history.fileSystem().stat(target.c_str(), &sb) != 0) {
        // A missing file is an ordinary answer, left as neither content nor error; every other
        // failure of stat becomes the error text.
        if (errno != ENOENT) c.error = target + ": cannot read: " + std::strerror(errno);
        return c;
    }
    // Tested before the read, so that a folder or a FIFO gets a plain answer instead of being
    // read.
    if (!S_ISREG(sb.st_mode)) {
        c.error = target + ": not a regular file";
        return c;
    }
    std::string bytes;
    if (st::Status s = history.read(target, bytes); !s) {
        c.error = s.message();
        return c;
    }
    c.ino = sb.st_ino;
    c.saved = sb.st_mtim;
    c.content = contentOf(std::move(bytes));
    return c;
}

// Goes by the key's name alone, so such a key is masked in whatever section it stands.
bool isPassword(std::string_view key) {
    return same(key, st::key::Password);
}

// The text ends in a line end, which printLine adds.
int printOut(const std::string& text) {
    // Cuts the last character without looking at it, so the text must end in a line end.
    return printLine(std::string_view(text).substr(0, text.size() - 1));
}

// The last column is appended outside the buffer because a description can be of any length. The
// size is cast since the width of off_t differs between platforms.
std::string row(const std::string& number, const std::string& saved, off_t size,
                const std::string& then) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%8s  %-19s  %8lld  ", number.c_str(), saved.c_str(),
                  static_cast<long long>(size));
    return buf + then + "\n";
}

int list(const st::History& history, const std::string& target) {
    std::vector<st::History::Version> versions;
    if (st::Status s = history.versions(target, versions); !s) return failure(s);
    std::string folder;
    // With no version kept, a folder that cannot be named just means an empty history. With
    // versions there, the same failure is reported by the call below.
    if (versions.empty() && !history.folderOf(target, folder))
        return printOut("versions of " + target + ": none kept yet\n");
    if (st::Status s = history.folderOf(target, folder); !s) return failure(s);
    const Current current = readCurrent(history, target);
    std::string out = "versions of " + target + ", newest first (kept in " + folder + "):\n";
    if (versions.empty()) return printOut(out + "  none kept yet\n");
    char header[80];
    // The widths repeat those in row, so a change to one must be made in both.
    std::snprintf(header, sizeof header, "%8s  %-19s  %8s  %s\n", "no.", "saved", "bytes",
                  "changed after it");
    out += header;
    if (current.content)
        out += row("current", timeText(current.saved),
                   static_cast<off_t>(current.content->bytes.size()), "");
    else
        out +=
            "current   " + (current.error.empty() ? std::string("no file") : current.error) + "\n";
    // Each version is described by what the next newer one (or the current file) changed.
    std::optional<Content> newer = current.content;
    // Says why there is nothing to compare with; used only while newer is empty.
    std::string unreadable = current.error.empty() ? "" : "(the current file cannot be read)";
    // A missing file is compared as an empty one, so the newest version's row tells what was lost
    // with it.
    if (!current.content && unreadable.empty()) newer = contentOf("");
    // The newest version remembers the inode of the file that replaced it. Another inode now means
    // the file was replaced again with no version kept.
    if (current.content && current.ino != versions.front().replacedBy) out += kGapLine;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const st::History::Version& v = versions[i];
        std::string bytes, then;
        std::optional<Content> mine;
        if (st::Status s = history.read(v.path, bytes); !s) {
            then = "cannot be read: " + s.message();
        } else {
            mine = contentOf(std::move(bytes));
            then = newer ? changes(*mine, *newer) : unreadable;
        }
        out += row(std::to_string(v.number), timeText(v.saved), v.size, then);
        // Neighbours should differ by one: after 7, version 6 fits (6 + 1 = 7), while 4 leaves a
        // gap and gets the line.
        if (i + 1 < versions.size() && versions[i + 1].number + 1 != v.number) out += kGapLine;
        // This version becomes the newer side for the next, older row. If it could not be read, it
        // is empty and that row shows the text set below instead of a comparison.
        newer = std::move(mine);
        unreadable = "(the next newer version cannot be read)";
    }
    return printOut(out);
}

// Version N and its bytes; on failure reports it and sets the exit code.
std::optional<st::History::Version> readVersion(const st::History& history,
                                                const std::string& target, unsigned long number,
                                                std::string& bytes, int& code) {
    std::vector<st::History::Version> versions;
    if (st::Status s = history.versions(target, versions); !s) {
        code = failure(s);
        return std::nullopt;
    }
    // The path comes from the history's own list, not built from the number typed. The exit code
    // is touched only on failure.
    for (const auto& v : versions) {
        if (v.number != number) continue;
        if (st::Status s = history.read(v.path, bytes); !s) {
            code = failure(s);
            return std::nullopt;
        }
        return v;
    }
    code = failure("no version " + std::to_string(number) + " of " + target +
                   " is kept; 'peliron-ini history' lists them");
    return std::nullopt;
}

int show(const st::History& history, const std::string& target, unsigned long number,
         bool showPasswords) {
    std::string bytes;
    int code = kExitOk;
    const auto v = readVersion(history, target, number, bytes, code);
    if (!v) return code;
    const Content old = contentOf(std::move(bytes));
    const Current current = readCurrent(history, target);
    // Stops here because an unreadable file compared as an empty one would show every key of the
    // version as missing.
    if (!current.error.empty()) return failure(current.error);
    const Content now = current.content ? *current.content : contentOf("");

    std::string out = "version " + std::to_string(number) + " (saved " + timeText(v->saved) +
                      ") against the current file " + target +
                      (current.content ? "" : " (no file)") + ":\n- version " +
                      std::to_string(number) + "\n+ current\n";
    auto line = [&](char mark, const std::string& key, const std::string& value) {
        // Masks both sides alike: a changed password still gives a - and a + line, which shows
        // that it changed but not how.
        const bool hide = isPassword(key) && !showPasswords;
        out += std::string(1, mark) + " " + key + "=" + (hide ? std::string(kMask) : value) + "\n";
    };
    bool any = false;
    // At most one side may be null, as the heading takes its name from the other.
    auto section = [&](const Section* a, const Section* b) {
        const std::vector<std::string> keys = changedKeys(a, b);
        if (keys.empty()) return;
        any = true;
        out += "[" + (a ? a->name : b->name) + "]" +
               (!b   ? "  (not in the current file)"
                : !a ? "  (not in version " + std::to_string(number) + ")"
                     : "") +
               "\n";
        // A key on both sides gives two lines, such as "- Prompt=50" and "+ Prompt=100"; a key on
        // one side gives one.
        for (const std::string& k : keys) {
            if (const std::string* x = findValue(a, k)) line('-', k, *x);
            if (const std::string* y = findValue(b, k)) line('+', k, *y);
        }
    };
    for (const Section& s : old.sections) section(&s, findSection(now, s.name));
    // Only sections the version lacks, since the shared ones were printed by the loop above.
    for (const Section& s : now.sections)
        if (!findSection(old, s.name)) section(nullptr, &s);
    if (!any)
        out += old.bytes == now.bytes ? "no difference\n"
                                      : "no key differs (comments, blanks or line ends do)\n";
    return printOut(out);
}

// The store must have a history, which the caller has checked. The version is read before the
// transaction starts, so an unknown number ends the call with nothing begun.
int restore(st::Store& store, const std::string& target, unsigned long number) {
    std::string bytes;
    int code = kExitOk;
    if (!readVersion(*store.history(), target, number, bytes, code)) return code;
    st::Transaction e = store.transaction();
    // A version that is no settings file (bytes put in the folder by hand) stays where it is.
    if (st::Status s = e.replaceAll(bytes); !s)
        return failure("version " + std::to_string(number) + " is not restored: " + s.message());
    if (st::Status s = e.commit(); !s) return failure(s);
    return printOut("version " + std::to_string(number) + " restored into " + target + "\n");
}

}  // namespace

int history(const Call& call) {
    if (call.bytes) return usage("history prints UTF-8; --bytes does not go with it");
    const std::string& path = call.path;
    const std::vector<std::string_view>& args = call.args;
    std::vector<std::string_view> pos;
    bool showPasswords = false, options = true;
    // Options may stand before or after the other arguments; after "--" everything is positional,
    // even a text that starts with dashes.
    for (std::string_view a : args) {
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--show-passwords") {
            showPasswords = true;
        } else if (options && a.starts_with("--")) {
            return usage("unknown option " + std::string(a));
        } else {
            pos.push_back(a);
        }
    }
    st::Store store(path);
    // Must come before the history is dereferenced, here and in restore.
    if (!store.history()) return failure("the history is off");
    std::string target;
    if (st::Status s = store.target(target); !s) return failure(s);
    const st::History& history = *store.history();

    if (pos.empty()) {
        if (showPasswords) return usage("--show-passwords goes with history show");
        return list(history, target);
    }
    const std::string_view what = pos[0];
    if (what != "show" && what != "restore")
        return usage("unknown history command " + std::string(what));
    if (pos.size() != 2) return usage("history " + std::string(what) + " needs N");
    unsigned long number = 0;
    if (!parseNumber(pos[1], number)) return usage("N must be a version number (1 or more)");
    if (what == "show") return show(history, target, number, showPasswords);
    // Only restore is left at this point, and it prints no values.
    if (showPasswords) return usage("--show-passwords goes with history show");
    return restore(store, target, number);
}

}  // namespace peliron::ini
