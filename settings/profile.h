// The settings file as the Windows profile functions read it: read, written line by line and
// put out again with every byte that no write touched as it was.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "status.h"

namespace peliron::settings {

// Section and key names match byte for byte, except that "A"-"Z" and "a"-"z" match their
// other case. With sjis set, a lead byte and the byte after it are compared exactly.
bool namesMatch(std::string_view a, std::string_view b, bool sjis = true);

// Blanks are the bytes the Windows profile functions trim: space, tab, VT, FF and Ctrl-Z.
bool isBlank(char c);
std::string_view trimBlanks(std::string_view s);

// The integer read: leading blanks, an optional sign, decimal digits up to the first other
// byte, taken as its low 16 bits, signed. No digit gives 0.
int parseProfileInt(std::string_view value);

// The refusals of the store, shared by every write.
Status checkSection(std::string_view section);
Status checkKey(std::string_view key);
// A value for a code page 932 file must not end in a lone lead byte either.
Status checkValue(std::string_view value, bool cp932File = true);

class Document {
  public:
    // An empty document; copies and moves keep the parsed lines as they are.
    Document();
    ~Document();
    Document(const Document& o);
    Document& operator=(const Document& o);
    Document(Document&& o) noexcept;
    Document& operator=(Document&& o) noexcept;

    // Up to kMaxBytes (the store reads at most 16 MiB).
    static Document parse(std::string_view bytes);
    // Takes the bytes over instead of copying them.
    static Document parse(Bytes&& bytes);

    std::string serialize() const;
    // The bytes that were parsed, as they were, whatever has been written since.
    std::string_view original() const;
    // A file that starts with a UTF-8 byte-order mark holds UTF-8 text; every other is code page
    // 932.
    bool utf8() const;
    bool empty() const { return size() == 0; }
    // The length of serialize().
    std::size_t size() const;

    // The value under the key, quotes removed; nullopt when the section or the key is missing,
    // or the key line has no '='. Names and value are in the file's own encoding. The view
    // holds until the next write.
    std::optional<std::string_view> find(std::string_view section, std::string_view key) const;
    // The values under the keys "1", "2", ... of the section, each as find() gives it, up to
    // the first that find() would not give, at most `limit`: one walk of the section's lines
    // rather than a look for each key.
    std::vector<std::string_view> findNumbered(std::string_view section, std::size_t limit) const;
    bool hasSection(std::string_view section) const;
    // Names must have passed the checks above. False, and nothing changed, when the document
    // would grow past what it can hold (far more than a settings file may be).
    bool set(std::string_view section, std::string_view key, std::string_view value);
    void removeSection(std::string_view section);
    // Removes the first key line of that name in the first section of that name, if any.
    void removeKey(std::string_view section, std::string_view key);
    enum class Renamed { Done, NoSection, Taken };
    // Gives the first section named `from` the name `to` in its header line, whose other bytes
    // (blanks, what follows ']', the line end) stay, as do all its lines. Later sections named
    // `from`, which nobody reads, go, so that none comes to light. Taken, and nothing changed,
    // when another section is named `to`: their keys would merge.
    Renamed renameSection(std::string_view from, std::string_view to);

    // The names of the sections and of the keys of one section, in file order, first of duplicates.
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;

    static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

  private:
    // The lines, their index and the text written since (profile.cpp); none for a document
    // that holds nothing (a new or moved-from one).
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The text of a value as written after '=', so that it reads back exactly.
std::string encodeValue(std::string_view value);

}  // namespace peliron::settings
