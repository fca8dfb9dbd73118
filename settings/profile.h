// The settings file as the Windows profile functions read it. The bytes stay in one buffer
// and each line is a span of it, so that a rewrite changes only the lines it must; sections
// are found through an index made in the one pass of the parse, and the keys of a section
// through an index made at its first use, both kept up to date by the writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    Document() = default;
    // Up to kMaxBytes (the store reads at most 16 MiB).
    static Document parse(std::string_view bytes);
    // Takes the bytes over instead of copying them.
    static Document parse(std::string&& bytes);

    std::string serialize() const;
    // The bytes that were parsed, as they were, whatever has been written since.
    std::string_view original() const { return text_; }
    // A file that starts with a UTF-8 byte-order mark holds UTF-8 text; every other is code page
    // 932.
    bool utf8() const { return utf8_; }
    bool empty() const { return size_ == 0; }
    // The length of serialize().
    std::size_t size() const { return size_; }

    // The value under the key, quotes removed; nullopt when the section or the key is missing,
    // or the key line has no '='. Names and value are in the file's own encoding. The view
    // holds until the next write.
    std::optional<std::string_view> find(std::string_view section, std::string_view key) const;
    bool hasSection(std::string_view section) const;
    // Names must have passed the checks above. False, and nothing changed, when the document
    // would grow past what it can hold (far more than a settings file may be).
    bool set(std::string_view section, std::string_view key, std::string_view value);
    void removeSection(std::string_view section);
    // Removes the first key line of that name in the first section of that name, if any.
    void removeKey(std::string_view section, std::string_view key);

    // The names of the sections and of the keys of one section, in file order, first of duplicates.
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const;

    static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

  private:
    // Lines that nothing looks into are Other: comments, blank lines, keys before the first
    // section and every line of a section that an earlier one of the same name hides. A run
    // of them is one Line. Shadowed is the header of such a hidden section; Gone a removed line.
    enum Kind : std::uint8_t { Other, Section, Shadowed, Key, Gone };
    // A span of text_ (or of added_ when added is set) that includes the line's own line end;
    // 8 bytes, so that a 16 MiB file of two-byte lines stays within a few bytes per file byte.
    struct Line {
        Line() = default;
        Line(std::uint32_t b, std::uint32_t n, Kind k) : begin(b), length(n), kind(k) {}
        std::uint32_t begin = 0;
        std::uint32_t length : 27 = 0;
        std::uint32_t kind : 3 = Other;
        std::uint32_t chained : 1 = 0;  // lines written after it stand in chains_
        std::uint32_t added : 1 = 0;
    };
    static constexpr std::uint32_t kMaxLine = (1u << 27) - 1;

    // The lines by number, in blocks of 1024 that stay where they are: adding one is a store
    // and a count, and a file of many short lines needs no block bigger than that.
    class LineList {
      public:
        LineList() = default;
        LineList(const LineList& o) { *this = o; }
        LineList& operator=(const LineList& o);
        LineList(LineList&& o) noexcept { *this = std::move(o); }
        LineList& operator=(LineList&& o) noexcept;

        std::uint32_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Line& operator[](std::uint32_t id) { return blocks_[id >> kShift][id & kMask]; }
        const Line& operator[](std::uint32_t id) const { return blocks_[id >> kShift][id & kMask]; }
        template <typename... Args>
        Line& emplace_back(Args&&... args) {
            if ((size_ & kMask) == 0) addBlock();
            // Made in place: a Line put together aside and copied in would be read back
            // before its halves were stored, a stall on every line.
            Line* l = ::new (last_ + (size_ & kMask)) Line(std::forward<Args>(args)...);
            ++size_;
            return *l;
        }
        void push_back(const Line& l) { emplace_back(l); }

      private:
        static constexpr std::uint32_t kShift = 10, kMask = (1u << kShift) - 1;
        void addBlock();
        std::vector<std::unique_ptr<Line[]>> blocks_;
        Line* last_ = nullptr;  // the block lines are added to
        std::uint32_t size_ = 0;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Open addressing over line numbers, with part of each name's hash beside each slot; the
    // names themselves are read from the lines when the hashes agree. With the whole 32 bits
    // kept (sections, spread over the file), growing reads no line; with one byte (the keys of
    // a section, which stand together), a table of many keys costs 5 bytes a slot.
    template <typename Tag>
    class NameTable {
      public:
        template <typename Same>
        std::uint32_t find(std::uint64_t hash, Same same) const;
        template <typename HashOf>
        void insert(std::uint32_t id, std::uint64_t hash, HashOf hashOf);
        void erase(std::uint32_t id, std::uint64_t hash);

      private:
        static Tag tagOf(std::uint64_t hash);
        std::vector<std::uint32_t> ids_;
        std::vector<Tag> tags_;
        std::size_t used_ = 0;  // live and erased slots
    };
    struct Keys {
        NameTable<std::uint8_t> table;
        std::uint32_t anchor = kNone;  // where a new key goes, once known
    };

    std::string_view text(const Line& l) const;
    std::string_view body(std::uint32_t id) const;  // without the line end
    std::string_view nameOf(std::uint32_t id) const;
    std::uint64_t hashOf(std::uint32_t id) const;
    std::uint32_t findSection(std::string_view section) const;
    void remember(std::string_view section, std::uint32_t header) const;
    Keys& keysOf(std::uint32_t header) const;
    Keys& indexKeys(std::uint32_t header) const;
    std::uint32_t findKey(const Keys& keys, std::string_view key) const;
    std::uint32_t findKey(const Keys& keys, std::string_view key, std::uint64_t hash) const;
    // The line (unless withLine is false or it is removed), then the live lines written after it.
    template <typename Visit>
    void visitWithChain(std::uint32_t id, bool withLine, Visit visit) const;
    template <typename Visit>
    void forEachInSection(std::uint32_t header, Visit visit) const;
    template <typename Visit>
    void forEachLine(Visit visit) const;
    std::uint32_t anchorOf(std::uint32_t header, Keys& keys);
    bool chainHasLive(std::uint32_t anchor) const;

    std::uint32_t addLine(std::string_view text, Kind kind);
    // Before a parsed line is first replaced, removed or given a chain.
    void change(std::uint32_t id);
    void replaceText(std::uint32_t id, const std::string& text);
    void store(Line& l, std::string_view text);
    void endLastLine(std::uint32_t anchor);
    void kill(std::uint32_t id, bool withChain);
    void killSection(std::uint32_t header);
    void compact();

    bool utf8_ = false;
    std::string text_;   // the bytes parsed
    std::string added_;  // the text of lines written since
    std::size_t addedLive_ = 0;
    std::size_t size_ = 0;
    LineList lines_;               // the parsed lines in file order, then the written ones
    std::uint32_t parsed_ = 0;     // how many of lines_ were parsed
    std::uint32_t noEol_ = kNone;  // the last parsed line, when it has no line end
    NameTable<std::uint32_t> sections_;
    std::vector<std::uint32_t> shadowed_;
    // The written key lines after the line they follow (the last key line of their section,
    // or its header), so that a write moves no line and no line's number changes.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> chains_;
    std::vector<std::uint32_t> tail_;  // sections added at the end, in order
    // The parsed lines that writes touched (Gone, added or chained), each once.
    std::vector<std::uint32_t> changed_;
    mutable std::unordered_map<std::uint32_t, Keys> keys_;
    // The section found last, by its name as asked, and the keys of the one indexed last.
    mutable std::string lastSection_;
    mutable std::uint32_t lastHeader_ = kNone;
    // Points into keys_ of this document only: a copy starts without it.
    struct LastKeys {
        LastKeys() = default;
        LastKeys(const LastKeys&) {}
        LastKeys& operator=(const LastKeys&) {
            header = kNone;
            keys = nullptr;
            return *this;
        }
        std::uint32_t header = kNone;
        Keys* keys = nullptr;
    };
    mutable LastKeys lastKeys_;
};

// The text of a value as written after '=', so that it reads back exactly.
std::string encodeValue(std::string_view value);

}  // namespace peliron::settings
