// The settings file as the Windows profile functions read it, kept line by line so that a
// rewrite changes only the lines it must.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace peliron::settings {

// Section and key names match byte for byte, except that "A"-"Z" and "a"-"z" match their
// other case. With sjis set, a lead byte and the byte after it are compared exactly.
bool namesMatch(std::string_view a, std::string_view b, bool sjis = true);

// Blanks are space and tab.
std::string_view trimBlanks(std::string_view s);

// The integer read: leading blanks, an optional sign, decimal digits up to the first other
// byte, taken as its low 16 bits, signed. No digit gives 0.
int parseProfileInt(std::string_view value);

// The refusals of the store, shared by every write.
Status checkSection(std::string_view section);
Status checkKey(std::string_view key);
Status checkValue(std::string_view value);

class Document {
  public:
    Document() = default;
    static Document parse(std::string_view bytes);

    std::string serialize() const;
    // A file that starts with a UTF-8 byte-order mark holds UTF-8 text; every other is code page
    // 932.
    bool utf8() const { return utf8_; }
    bool empty() const { return lines_.empty() && !utf8_; }

    // The value under the key, quotes removed; nullopt when the section or the key is missing,
    // or the key line has no '='. Names and value are in the file's own encoding.
    std::optional<std::string_view> find(std::string_view section, std::string_view key) const;
    bool hasSection(std::string_view section) const;
    // Names must have passed the checks above.
    void set(std::string_view section, std::string_view key, std::string_view value);
    void removeSection(std::string_view section);
    // Removes the first key line of that name in the first section of that name, if any.
    void removeKey(std::string_view section, std::string_view key);

    // The names of the sections and of the keys of one section, in file order, first of duplicates.
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;

  private:
    enum class Kind : std::uint8_t { Other, Section, Key };
    // The line end as it stands in the file; None for a last line without one.
    enum class Eol : std::uint8_t { None, CrLf, Lf, Cr };
    // A run of comment and blank lines is one Line (nothing looks into them): its text holds
    // the inner line ends. Lines stay small, so that a file of line ends costs little memory.
    struct Line {
        std::string text;  // without its line end
        Eol eol = Eol::None;
        Kind kind = Kind::Other;
        std::uint32_t nameBegin = 0, nameEnd = 0;    // trimmed name
        std::uint32_t valueBegin = 0, valueEnd = 0;  // trimmed value, quotes removed
        bool hasValue = false;                       // a key line with '='
        std::uint32_t eqPos = 0;                     // position of '=' in a key line
        std::string_view name() const {
            return std::string_view(text).substr(nameBegin, nameEnd - nameBegin);
        }
        std::string_view value() const {
            return std::string_view(text).substr(valueBegin, valueEnd - valueBegin);
        }
    };

    void classify(Line& line) const;
    // Index range [first, end) of the lines of the first section of that name (first is the
    // line after the header); nullopt when there is none.
    struct Range {
        std::size_t header, first, end;
    };
    std::optional<Range> findSection(std::string_view section) const;
    std::optional<std::size_t> findKey(const Range& r, std::string_view key) const;
    void insertLine(std::size_t at, std::string text);

    bool utf8_ = false;
    std::vector<Line> lines_;
};

// The text of a value as written after '=', so that it reads back exactly.
std::string encodeValue(std::string_view value);

}  // namespace peliron::settings
