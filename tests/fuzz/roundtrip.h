// Load, save and load again over arbitrary bytes: the checks of the fuzzer, also run by the
// normal suite over the seed corpus and the inputs the fuzzer once found.
//
// The whole input is the file. The bytes that choose the writes and removals are read from
// its end backwards, so that a mutation of the file also changes what is done to it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/codepage.h"
#include "settings/profile.h"

namespace peliron::settings::fuzz {

class Tail {
  public:
    explicit Tail(std::string_view s) : s_(s), pos_(s.size()) {}
    unsigned byte() { return pos_ ? static_cast<unsigned char>(s_[--pos_]) : 0u; }
    std::string bytes(std::size_t n) {
        n = n < pos_ ? n : pos_;
        pos_ -= n;
        return std::string(s_.substr(pos_, n));
    }

  private:
    std::string_view s_;
    std::size_t pos_;
};

inline std::string show(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s.substr(0, 200)) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (s.size() > 200) out += "...";
    return out;
}

inline std::string showFound(const std::optional<std::string_view>& v) {
    return v ? "\"" + show(*v) + "\"" : std::string("<none>");
}

// A read with a capacity returns a prefix of at most capacity - 1 bytes that ends on a
// character boundary.
inline std::string capacityProblem(std::string_view value, std::size_t capacity, bool utf8) {
    const std::string_view cut = cutToCapacity(value, capacity, utf8);
    if (value.substr(0, cut.size()) != cut) return "the cut is no prefix";
    if (capacity == 0 ? !cut.empty() : cut.size() > capacity - 1) return "the cut is too long";
    if (utf8) {
        // Only a cut that backed up to the start may stand before a continuation byte.
        if (!cut.empty() && cut.size() < value.size() &&
            (static_cast<unsigned char>(value[cut.size()]) & 0xC0) == 0x80)
            return "the cut splits a UTF-8 sequence";
        return {};
    }
    std::size_t i = 0;
    while (i < cut.size()) i += charLength(value, i);
    if (i != cut.size()) return "the cut splits a double-byte character";
    return {};
}

// Empty when every check holds; otherwise what went wrong.
inline std::string roundTripProblem(std::string_view input) {
    Document doc = Document::parse(input);
    if (doc.serialize() != input) return "parse and serialize do not give back the input";
    const bool sjis = !doc.utf8();

    // Names to act on: those of the file, a few fixed ones, and bytes of the input.
    std::vector<std::string> sections = doc.sectionNames();
    for (const char* s : {"PELIRON", "Entry", "net", " Net ", "\x83\x5D\x95\x5C", "a]b", "[x"})
        sections.emplace_back(s);
    auto keysOf = [&](const std::string& section) {
        std::vector<std::string> keys = doc.keyNames(section);
        for (const char* k : {"Prompt", "1", "Password", "\x83\x5B", "k"}) keys.emplace_back(k);
        return keys;
    };

    struct Expected {
        std::string section, key, value;
    };
    std::vector<Expected> expected;
    std::vector<std::string> absent;  // sections removed and not written since
    std::vector<std::pair<std::string, std::string>> probes;

    Tail tail(input);
    const unsigned ops = tail.byte() % 8;
    for (unsigned op = 0; op < ops; ++op) {
        const unsigned kind = tail.byte() % 4;
        unsigned b = tail.byte();
        const std::string section = b < 160 ? sections[b % sections.size()] : tail.bytes(b % 12);
        const std::vector<std::string> keys = keysOf(section);
        b = tail.byte();
        const std::string key = b < 160 ? keys[b % keys.size()] : tail.bytes(b % 12);
        std::string value;
        switch (tail.byte() % 7) {
            case 0:
                value = tail.bytes(tail.byte() % 24);
                break;
            case 1:
                value = "  padded\t";
                break;
            case 2:
                value = "\"quoted\"";
                break;
            case 3:
                value = "'";
                break;
            case 4:
                value = "";
                break;
            case 5:
                value = "\x95\x5C\x83\x5D";
                break;
            default:
                value = " \"" + tail.bytes(3) + "\" ";
                break;
        }
        if (!checkSection(section)) continue;
        probes.emplace_back(section, key);
        auto same = [&](const Expected& e) {
            return namesMatch(e.section, section, sjis) && namesMatch(e.key, key, sjis);
        };
        auto sameSection = [&](const std::string& s) { return namesMatch(s, section, sjis); };
        if (kind <= 1) {
            if (!checkKey(key) || !checkValue(value)) continue;
            doc.set(section, key, value);
            const auto got = doc.find(section, key);
            if (!got || *got != value)
                return "[" + show(section) + "] " + show(key) + " written as \"" + show(value) +
                       "\" reads " + showFound(got);
            std::erase_if(expected, same);
            std::erase_if(absent, sameSection);
            expected.push_back({section, key, value});
        } else if (kind == 2) {
            if (!checkKey(key)) continue;
            doc.removeKey(section, key);
            std::erase_if(expected, same);
        } else {
            doc.removeSection(section);
            if (doc.hasSection(section))
                return "[" + show(section) + "] is still there after removal";
            std::erase_if(expected, [&](const Expected& e) { return sameSection(e.section); });
            absent.push_back(section);
        }
    }

    const std::string saved = doc.serialize();
    if (doc.size() != saved.size()) return "the size kept differs from the saved bytes";
    // A copy holds the written lines too, not only the parsed ones.
    const Document copy = doc;
    if (copy.serialize() != saved) return "a copy does not serialize as the original";
    const Document again = Document::parse(saved);
    if (again.serialize() != saved) return "the saved file does not serialize to itself";
    if (again.utf8() != doc.utf8()) return "the encoding changed";
    for (const Expected& e : expected) {
        for (const Document* d : {static_cast<const Document*>(&doc), &again}) {
            const auto got = d->find(e.section, e.key);
            if (!got || *got != e.value)
                return "[" + show(e.section) + "] " + show(e.key) + " = \"" + show(e.value) +
                       "\" reads " + showFound(got) + (d == &again ? " after the reload" : "");
        }
    }
    for (const std::string& s : absent)
        if (again.hasSection(s)) return "[" + show(s) + "] came back after the reload";

    // Every read gives the same before and after the reload.
    for (const std::string& s : doc.sectionNames())
        for (const std::string& k : doc.keyNames(s)) probes.emplace_back(s, k);
    for (const auto& [s, k] : probes) {
        const auto before = doc.find(s, k), after = again.find(s, k);
        if (before != after)
            return "[" + show(s) + "] " + show(k) + " reads " + showFound(before) +
                   ", after the reload " + showFound(after);
        if (doc.hasSection(s) != again.hasSection(s))
            return "[" + show(s) + "] differs after the reload";
        if (after) {
            // The reader cuts the code page 932 form of the value, whatever the file's encoding.
            const std::string cp932 = again.utf8() ? utf8ToCp932Lossy(*after) : std::string(*after);
            for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{9},
                                    std::size_t{51}}) {
                for (bool utf8 : {false, true}) {
                    const std::string_view v = utf8 ? *after : std::string_view(cp932);
                    if (std::string p = capacityProblem(v, cap, utf8); !p.empty())
                        return p + ": \"" + show(v) + "\" capacity " + std::to_string(cap);
                }
            }
            (void)parseProfileInt(*after);
        }
    }
    if (doc.sectionNames() != again.sectionNames())
        return "the section names differ after the reload";
    // The listed names are distinct by the matching rule, and every one is found.
    const std::vector<std::string> names = again.sectionNames();
    for (std::size_t i = 0; i < names.size() && i < 64; ++i) {
        if (!again.hasSection(names[i])) return "[" + show(names[i]) + "] is listed but not found";
        for (std::size_t j = 0; j < i; ++j)
            if (namesMatch(names[i], names[j], sjis))
                return "[" + show(names[i]) + "] is listed twice";
        const std::vector<std::string> keys = again.keyNames(names[i]);
        for (std::size_t k = 0; k < keys.size() && k < 64; ++k)
            for (std::size_t m = 0; m < k; ++m)
                if (namesMatch(keys[k], keys[m], sjis))
                    return "[" + show(names[i]) + "] " + show(keys[k]) + " is listed twice";
    }
    return {};
}

}  // namespace peliron::settings::fuzz
