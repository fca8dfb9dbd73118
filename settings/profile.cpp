#include "profile.h"

#include <unordered_set>

#include "ascii.h"
#include "codepage.h"

namespace peliron::settings {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Advances past one character of the line; in code page 932 a lead byte takes its trail byte.
std::size_t step(std::string_view s, std::size_t i, bool sjis) {
    return sjis ? i + charLength(s, i) : i + 1;
}

bool holdsLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whether the text ends in a lead byte with nothing after it: written into a line, that
// byte would swallow the ']' or '=' that follows it.
bool endsInLoneLeadByte(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = charLength(s, i);
        if (n == 1 && isLeadByte(static_cast<unsigned char>(s[i]))) return true;
        i += n;
    }
    return false;
}

constexpr std::string_view kEolText[] = {"", "\r\n", "\n", "\r"};

// The form under which names that match are equal: trimmed, "a"-"z" folded outside
// double-byte characters.
std::string matchForm(std::string_view name, bool sjis) {
    name = trimBlanks(name);
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (sjis && charLength(name, i) == 2) {
            out += name[i];
            out += name[++i];
        } else {
            out += foldLatin(name[i]);
        }
    }
    return out;
}

bool needsQuotes(std::string_view v) {
    if (v.empty()) return false;
    if (isBlank(v.front()) || isBlank(v.back())) return true;
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

}  // namespace

std::string_view trimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool namesMatch(std::string_view a, std::string_view b, bool sjis) {
    a = trimBlanks(a);
    b = trimBlanks(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size();) {
        if (sjis && charLength(a, i) == 2) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            i += 2;
        } else {
            if (foldLatin(a[i]) != foldLatin(b[i])) return false;
            ++i;
        }
    }
    return true;
}

int parseProfileInt(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && isBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i] == '-';
        ++i;
    }
    std::uint32_t v = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        v = (v * 10 + static_cast<std::uint32_t>(value[i] - '0')) & 0xFFFFu;
    if (negative) v = (0x10000u - v) & 0xFFFFu;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

Status checkSection(std::string_view section) {
    if (trimBlanks(section).empty()) return {Code::BadSection, "the section name is empty"};
    if (holdsLineBreakOrNul(section))
        return {Code::BadSection, "the section name holds a line break or NUL byte"};
    // The name is written trimmed: its last byte then stands right before the ']'.
    if (endsInLoneLeadByte(trimBlanks(section)))
        return {Code::BadSection, "the section name ends in half a double-byte character"};
    return Status::ok();
}

Status checkKey(std::string_view key) {
    std::string_view t = trimBlanks(key);
    if (t.empty()) return {Code::BadKey, "the key name is empty"};
    if (holdsLineBreakOrNul(key) || key.find('=') != std::string_view::npos)
        return {Code::BadKey, "the key name holds '=', a line break or a NUL byte"};
    if (t.front() == '[' || t.front() == ';')
        return {Code::BadKey, "the key name starts with '[' or ';'"};
    // The name is written trimmed: its last byte then stands right before the '='.
    if (endsInLoneLeadByte(t))
        return {Code::BadKey, "the key name ends in half a double-byte character"};
    return Status::ok();
}

Status checkValue(std::string_view value) {
    if (holdsLineBreakOrNul(value))
        return {Code::BadValue, "the value holds a line break or a NUL byte"};
    return Status::ok();
}

std::string encodeValue(std::string_view value) {
    if (!needsQuotes(value)) return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    out += value;
    out += '"';
    return out;
}

Document Document::parse(std::string_view bytes) {
    Document doc;
    if (bytes.substr(0, kBom.size()) == kBom) {
        doc.utf8_ = true;
        bytes.remove_prefix(kBom.size());
    }
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", i);
        Line line;
        if (end == std::string_view::npos) {
            line.text = std::string(bytes.substr(i));
            i = bytes.size();
        } else {
            line.text = std::string(bytes.substr(i, end - i));
            const bool crlf =
                bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
            line.eol = crlf ? Eol::CrLf : bytes[end] == '\r' ? Eol::Cr : Eol::Lf;
            i = end + (crlf ? 2 : 1);
        }
        doc.classify(line);
        if (line.kind == Kind::Other && !doc.lines_.empty() &&
            doc.lines_.back().kind == Kind::Other) {
            Line& run = doc.lines_.back();
            run.text += kEolText[static_cast<int>(run.eol)];
            run.text += line.text;
            run.eol = line.eol;
            continue;
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::string Document::serialize() const {
    std::size_t size = utf8_ ? kBom.size() : 0;
    for (const Line& l : lines_) size += l.text.size() + kEolText[static_cast<int>(l.eol)].size();
    std::string out;
    out.reserve(size);
    if (utf8_) out += kBom;
    for (const Line& l : lines_) {
        out += l.text;
        out += kEolText[static_cast<int>(l.eol)];
    }
    return out;
}

void Document::classify(Line& line) const {
    const std::string_view t = line.text;
    const bool sjis = !utf8_;
    line.kind = Kind::Other;
    line.hasValue = false;
    std::size_t i = 0;
    while (i < t.size() && isBlank(t[i])) ++i;
    if (i == t.size() || t[i] == ';') return;

    auto trimmedRange = [&](std::size_t b, std::size_t e, std::uint32_t& outB,
                            std::uint32_t& outE) {
        while (b < e && isBlank(t[b])) ++b;
        while (e > b && isBlank(t[e - 1])) --e;
        outB = static_cast<std::uint32_t>(b);
        outE = static_cast<std::uint32_t>(e);
    };

    if (t[i] == '[') {
        std::size_t close = std::string_view::npos;
        for (std::size_t j = i + 1; j < t.size(); j = step(t, j, sjis))
            if (t[j] == ']') close = j;
        if (close != std::string_view::npos) {
            line.kind = Kind::Section;
            trimmedRange(i + 1, close, line.nameBegin, line.nameEnd);
            return;
        }
        // A '[' line without ']' is read as a key line, as Windows does.
    }

    line.kind = Kind::Key;
    std::size_t eq = std::string_view::npos;
    for (std::size_t j = i; j < t.size(); j = step(t, j, sjis)) {
        if (t[j] == '=') {
            eq = j;
            break;
        }
    }
    if (eq == std::string_view::npos) {
        trimmedRange(i, t.size(), line.nameBegin, line.nameEnd);
        return;
    }
    trimmedRange(i, eq, line.nameBegin, line.nameEnd);
    line.hasValue = true;
    line.eqPos = static_cast<std::uint32_t>(eq);
    trimmedRange(eq + 1, t.size(), line.valueBegin, line.valueEnd);
    std::size_t len = line.valueEnd - line.valueBegin;
    // An empty value may sit at the very end of the line: look at its bytes only when it has two.
    char first = len >= 2 ? t[line.valueBegin] : '\0';
    if (len >= 2 && (first == '"' || first == '\'') && t[line.valueEnd - 1] == first) {
        ++line.valueBegin;
        --line.valueEnd;
    }
}

std::optional<Document::Range> Document::findSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Kind::Section || !namesMatch(lines_[i].name(), section, !utf8_))
            continue;
        std::size_t end = i + 1;
        while (end < lines_.size() && lines_[end].kind != Kind::Section) ++end;
        return Range{i, i + 1, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> Document::findKey(const Range& r, std::string_view key) const {
    for (std::size_t i = r.first; i < r.end; ++i)
        if (lines_[i].kind == Kind::Key && namesMatch(lines_[i].name(), key, !utf8_)) return i;
    return std::nullopt;
}

std::optional<std::string_view> Document::find(std::string_view section,
                                               std::string_view key) const {
    auto r = findSection(section);
    if (!r) return std::nullopt;
    auto k = findKey(*r, key);
    if (!k || !lines_[*k].hasValue) return std::nullopt;
    return lines_[*k].value();
}

bool Document::hasSection(std::string_view section) const {
    return findSection(section).has_value();
}

void Document::insertLine(std::size_t at, std::string text) {
    if (at > 0 && lines_[at - 1].eol == Eol::None) lines_[at - 1].eol = Eol::CrLf;
    Line line;
    line.text = std::move(text);
    line.eol = Eol::CrLf;
    classify(line);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void Document::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string encoded = encodeValue(value);
    auto r = findSection(section);
    if (!r) {
        insertLine(lines_.size(), "[" + std::string(trimBlanks(section)) + "]");
        insertLine(lines_.size(), std::string(trimBlanks(key)) + "=" + encoded);
        return;
    }
    if (auto k = findKey(*r, key)) {
        Line& line = lines_[*k];
        // Keep the key's own spelling and everything before '='.
        std::string text = line.hasValue ? line.text.substr(0, line.eqPos + 1)
                                         : line.text.substr(0, line.nameEnd) + "=";
        line.text = text + encoded;
        classify(line);
        return;
    }
    std::size_t at = r->first;
    for (std::size_t i = r->first; i < r->end; ++i)
        if (lines_[i].kind == Kind::Key) at = i + 1;
    insertLine(at, std::string(trimBlanks(key)) + "=" + encoded);
}

void Document::removeSection(std::string_view section) {
    // Every section of that name goes, so that no duplicate comes to light afterwards; in one
    // pass, since a file may hold very many.
    std::size_t kept = 0;
    bool inside = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Section) inside = namesMatch(lines_[i].name(), section, !utf8_);
        if (inside) continue;
        if (kept != i) lines_[kept] = std::move(lines_[i]);
        ++kept;
    }
    lines_.resize(kept);
}

void Document::removeKey(std::string_view section, std::string_view key) {
    auto r = findSection(section);
    if (!r) return;
    if (auto k = findKey(*r, key)) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*k));
}

std::vector<std::string> Document::sectionNames() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const Line& l : lines_)
        if (l.kind == Kind::Section && seen.insert(matchForm(l.name(), !utf8_)).second)
            names.emplace_back(l.name());
    return names;
}

std::vector<std::string> Document::keyNames(std::string_view section) const {
    std::vector<std::string> names;
    auto r = findSection(section);
    if (!r) return names;
    std::unordered_set<std::string> seen;
    for (std::size_t i = r->first; i < r->end; ++i) {
        const Line& l = lines_[i];
        if (l.kind != Kind::Key || l.name().empty()) continue;
        if (seen.insert(matchForm(l.name(), !utf8_)).second) names.emplace_back(l.name());
    }
    return names;
}

}  // namespace peliron::settings
