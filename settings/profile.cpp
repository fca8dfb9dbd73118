#include "profile.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ascii.h"
#include "codepage.h"

namespace peliron::settings {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

// Advances past one character of the line; in code page 932 a lead byte takes its trail byte.
std::size_t step(std::string_view s, std::size_t i, bool sjis) {
    return sjis ? i + charLength(s, i) : i + 1;
}

bool holdsLineBreakOrNul(std::string_view s) {
    // One pass; find_first_of would search the set once for every byte.
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Whether the text ends in a lead byte with nothing after it: written into a line, that
// byte would swallow the ']', '=', closing quote or line end that follows it.
bool endsInLoneLeadByte(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = charLength(s, i);
        if (n == 1 && isLeadByte(static_cast<unsigned char>(s[i]))) return true;
        i += n;
    }
    return false;
}

bool needsQuotes(std::string_view v) {
    if (v.empty()) return false;
    if (isBlank(v.front()) || isBlank(v.back())) return true;
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

// A hash of the form under which matching names are equal: trimmed, "a"-"z" folded outside
// double-byte characters.
std::uint64_t hashName(std::string_view name, bool sjis) {
    name = trimBlanks(name);
    constexpr std::uint64_t kPrime = 0x100000001B3ull;
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (sjis && charLength(name, i) == 2) {
            h = (h ^ static_cast<unsigned char>(name[i])) * kPrime;
            ++i;
            h = (h ^ static_cast<unsigned char>(name[i])) * kPrime;
        } else {
            h = (h ^ static_cast<unsigned char>(foldLatin(name[i]))) * kPrime;
        }
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// What a line says, found from its text without the line end.
struct Parsed {
    enum { Other, Section, Key } kind = Other;
    std::size_t nameBegin = 0, nameEnd = 0;    // trimmed name
    bool hasValue = false;                     // a key line with '='
    std::size_t eq = 0;                        // position of '=' in a key line
    std::size_t valueBegin = 0, valueEnd = 0;  // trimmed value, quotes removed
};

void trimRange(std::string_view t, std::size_t& b, std::size_t& e) {
    while (b < e && isBlank(t[b])) ++b;
    while (e > b && isBlank(t[e - 1])) --e;
}

// The last ']' of a section line from `from` on, never the trail byte of a double-byte character.
std::size_t closingBracket(std::string_view t, std::size_t from, bool sjis) {
    std::size_t close = std::string_view::npos;
    for (std::size_t j = from; j < t.size(); j = step(t, j, sjis))
        if (t[j] == ']') close = j;
    return close;
}

Parsed classify(std::string_view t, bool sjis) {
    Parsed p;
    std::size_t i = 0;
    while (i < t.size() && isBlank(t[i])) ++i;
    if (i == t.size() || t[i] == ';') return p;
    if (t[i] == '[') {
        if (std::size_t close = closingBracket(t, i + 1, sjis); close != std::string_view::npos) {
            p.kind = Parsed::Section;
            p.nameBegin = i + 1;
            p.nameEnd = close;
            trimRange(t, p.nameBegin, p.nameEnd);
            return p;
        }
        // A '[' line without ']' is read as a key line, as Windows does.
    }
    p.kind = Parsed::Key;
    std::size_t eq = std::string_view::npos;
    for (std::size_t j = i; j < t.size(); j = step(t, j, sjis)) {
        if (t[j] == '=') {
            eq = j;
            break;
        }
    }
    p.nameBegin = i;
    p.nameEnd = eq == std::string_view::npos ? t.size() : eq;
    trimRange(t, p.nameBegin, p.nameEnd);
    if (eq == std::string_view::npos) return p;
    p.hasValue = true;
    p.eq = eq;
    p.valueBegin = eq + 1;
    p.valueEnd = t.size();
    trimRange(t, p.valueBegin, p.valueEnd);
    const std::size_t len = p.valueEnd - p.valueBegin;
    const char first = len >= 2 ? t[p.valueBegin] : '\0';
    if (len >= 2 && (first == '"' || first == '\'') && t[p.valueEnd - 1] == first) {
        ++p.valueBegin;
        --p.valueEnd;
    }
    return p;
}

// The line ends of a text: from where a line starts, the CR and LF bytes of the 32 bytes
// there are found with a few vector compares, so that a line (most are shorter than that)
// costs one look and no branch per byte.
class LineEnds {
  public:
    LineEnds(const char* p, std::size_t n) : p_(p), n_(n) {}

    // The first CR or LF at or after i, or n.
    std::size_t next(std::size_t i) const {
#if defined(__SSE2__)
        for (; i + 32 <= n_; i += 32)
            if (const std::uint32_t m = maskAt(i) | maskAt(i + 16) << 16)
                return i + static_cast<std::size_t>(std::countr_zero(m));
        if (i + 16 <= n_) {
            if (const std::uint32_t m = maskAt(i))
                return i + static_cast<std::size_t>(std::countr_zero(m));
            i += 16;
        }
#endif
        for (; i < n_; ++i)
            if (p_[i] == '\n' || p_[i] == '\r') return i;
        return n_;
    }

  private:
#if defined(__SSE2__)
    // A bit for each CR or LF among the 16 bytes from i.
    std::uint32_t maskAt(std::size_t i) const {
        __m128i v;
        std::memcpy(&v, p_ + i, 16);
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        return static_cast<std::uint16_t>(_mm_movemask_epi8(hit));
    }
#endif

    const char* p_;
    std::size_t n_;
};

constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr std::uint32_t kErasedSlot = 0xFFFFFFFEu;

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
constexpr std::uint32_t kMaxLine = (1u << 27) - 1;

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
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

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
    // Inserts the id unless a name that `same` matches is in already (the first of a name
    // wins); one walk of the slots for both. False when it was in.
    template <typename Same, typename HashOf>
    bool insertNew(std::uint32_t id, std::uint64_t hash, Same same, HashOf hashOf);
    // Room for that many names at once, as growing to them would leave it: a rehash reads
    // every name again, and growing step by step rehashes at every doubling.
    template <typename HashOf>
    void expect(std::size_t names, HashOf hashOf);
    // The names in it (and the slots of removed ones).
    std::size_t used() const { return used_; }
    // Asks the cache for the slot of the hash ahead of its insert.
    void prefetch(std::uint64_t hash) const {
        if (ids_.empty()) return;
        const std::size_t i = hash & (ids_.size() - 1);
        __builtin_prefetch(&ids_[i]);
        __builtin_prefetch(&tags_[i]);
    }
    void erase(std::uint32_t id, std::uint64_t hash);

  private:
    static Tag tagOf(std::uint64_t hash);
    // A rehash is due before one more slot is used.
    bool full() const { return (used_ + 1) * 4 > ids_.size() * 3; }
    template <typename HashOf>
    void rehash(std::size_t size, HashOf hashOf);
    std::vector<std::uint32_t> ids_;
    std::vector<Tag> tags_;
    std::size_t used_ = 0;  // live and erased slots
};
struct Keys {
    NameTable<std::uint8_t> table;
    std::uint32_t anchor = kNone;  // where a new key goes, once known
};

}  // namespace

bool isBlank(char c) {
    // One test against a mask of TAB, VT, FF, Ctrl-Z and space.
    constexpr std::uint64_t kBlanks = (std::uint64_t{1} << '\t') | (std::uint64_t{1} << '\v') |
                                      (std::uint64_t{1} << '\f') | (std::uint64_t{1} << 0x1A) |
                                      (std::uint64_t{1} << ' ');
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((kBlanks >> u) & 1) != 0;
}

std::string_view trimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    trimRange(s, b, e);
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

Status checkValue(std::string_view value, bool cp932File) {
    if (holdsLineBreakOrNul(value))
        return {Code::BadValue, "the value holds a line break or a NUL byte"};
    // Its last byte stands before the line end or the closing quote, which a reader in code
    // page 932 would take as its trail byte: the line end gone, the next key is lost too.
    // (Into a UTF-8 file such a value does not convert at all.)
    if (cp932File && endsInLoneLeadByte(trimBlanks(value)))
        return {Code::BadValue, "the value ends in half a double-byte character"};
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

// The bytes stay in one buffer and each line is a span of it, so that a rewrite changes only
// the lines it must; sections are found through an index made as the parse passes them, and
// the keys of a section through an index made at its first use, both kept up to date by the
// writes. The parse goes only as far as the reads have looked: a section is found by parsing
// on until its first header and through its lines, so that a window that reads its placement
// from the first section parses that section alone. A write, and a look at every line, parse
// the rest first; the lines keep their numbers, in file order, however far the parse got.
class Document::Impl {
  public:
    // A new document of the bytes, parsed as far as its first look needs.
    static void parse(Impl& doc, Bytes&& bytes);
    // Parses on until `stop` is true of a section line just parsed (its id, and whether it is
    // the first of its name), or to the end.
    template <typename Stop>
    void parseUntil(Stop stop);
    // The whole file parsed: before a write and a look at every line.
    void parseAll() const;
    // The lines of the section of this header parsed up to the next section line.
    void parseSection(std::uint32_t header) const;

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
    Bytes text_;         // the bytes parsed
    std::string added_;  // the text of lines written since
    std::size_t addedLive_ = 0;
    std::size_t size_ = 0;
    LineList lines_;               // the parsed lines in file order, then the written ones
    std::uint32_t parsed_ = 0;     // how many of lines_ were parsed
    std::uint32_t noEol_ = kNone;  // the last parsed line, when it has no line end
    // Where the parse goes on: the byte, whether it is inside a section whose keys are read,
    // the line it added last (a run of Other lines grows it) and the last section line.
    std::size_t next_ = 0;
    bool complete_ = true;
    bool keysCount_ = false;
    std::uint32_t lastAdded_ = kNone;
    std::uint32_t lastHeaderLine_ = kNone;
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

// ---- the index

namespace {

template <typename Tag>
Tag NameTable<Tag>::tagOf(std::uint64_t hash) {
    // The slot comes from the low bits, a one-byte tag from the high ones.
    return sizeof(Tag) == 1 ? static_cast<Tag>(hash >> 56) : static_cast<Tag>(hash);
}

template <typename Tag>
template <typename Same>
std::uint32_t NameTable<Tag>::find(std::uint64_t hash, Same same) const {
    if (ids_.empty()) return kNone;
    const std::size_t mask = ids_.size() - 1;
    const Tag tag = tagOf(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint32_t id = ids_[i];
        if (id == kEmptySlot) return kNone;
        if (id != kErasedSlot && tags_[i] == tag && same(id)) return id;
    }
}

template <typename Tag>
template <typename HashOf>
void NameTable<Tag>::expect(std::size_t names, HashOf hashOf) {
    // Half full, as a rehash on growing leaves a large table.
    std::size_t size = 16;
    while (size < names * 2) size *= 2;
    if (size > ids_.size()) rehash(size, hashOf);
}

template <typename Tag>
template <typename Same, typename HashOf>
bool NameTable<Tag>::insertNew(std::uint32_t id, std::uint64_t hash, Same same, HashOf hashOf) {
    if (full()) {
        if (find(hash, same) != kNone) return false;
        insert(id, hash, hashOf);
        return true;
    }
    const std::size_t mask = ids_.size() - 1;
    const Tag tag = tagOf(hash);
    std::size_t i = hash & mask;
    for (; ids_[i] != kEmptySlot; i = (i + 1) & mask)
        if (ids_[i] != kErasedSlot && tags_[i] == tag && same(ids_[i])) return false;
    ids_[i] = id;
    tags_[i] = tag;
    ++used_;
    return true;
}

template <typename Tag>
template <typename HashOf>
void NameTable<Tag>::rehash(std::size_t size, HashOf hashOf) {
    std::vector<std::uint32_t> oldIds(size, kEmptySlot);
    std::vector<Tag> oldTags(size, 0);
    oldIds.swap(ids_);
    oldTags.swap(tags_);
    used_ = 0;
    if constexpr (sizeof(Tag) == sizeof(std::uint32_t)) {
        for (std::size_t i = 0; i < oldIds.size(); ++i)
            if (oldIds[i] < kErasedSlot) insert(oldIds[i], oldTags[i], hashOf);
    } else {
        // The hashes come from the names again, read in file order (the slots hold the
        // lines in no order; read so, each name would cost a cache miss).
        std::sort(oldIds.begin(), oldIds.end());
        for (std::uint32_t v : oldIds) {
            if (v >= kErasedSlot) break;
            insert(v, hashOf(v), hashOf);
        }
    }
}

template <typename Tag>
template <typename HashOf>
void NameTable<Tag>::insert(std::uint32_t id, std::uint64_t hash, HashOf hashOf) {
    if (full()) {
        // Rehash into a table at most half full; a small one, a quarter, so that a section
        // written key by key is rehashed (its names read again) fewer times.
        std::size_t live = 0;
        for (std::uint32_t v : ids_) live += v < kErasedSlot;
        const std::size_t spread = ids_.size() < 1024 ? 4 : 2;
        std::size_t size = 16;
        while (size < (live + 1) * spread) size *= 2;
        rehash(size, hashOf);
    }
    const std::size_t mask = ids_.size() - 1;
    std::size_t i = hash & mask;
    while (ids_[i] != kEmptySlot) i = (i + 1) & mask;
    ids_[i] = id;
    tags_[i] = tagOf(hash);
    ++used_;
}

template <typename Tag>
void NameTable<Tag>::erase(std::uint32_t id, std::uint64_t hash) {
    if (ids_.empty()) return;
    const std::size_t mask = ids_.size() - 1;
    for (std::size_t i = hash & mask; ids_[i] != kEmptySlot; i = (i + 1) & mask) {
        if (ids_[i] == id) {
            ids_[i] = kErasedSlot;
            return;
        }
    }
}

}  // namespace

// ---- lines

namespace {

void LineList::addBlock() {
    blocks_.push_back(std::make_unique<Line[]>(kMask + 1));
    last_ = blocks_.back().get();
}

LineList& LineList::operator=(const LineList& o) {
    if (this == &o) return *this;
    blocks_.clear();
    last_ = nullptr;
    size_ = 0;
    for (std::uint32_t i = 0; i < o.size_; ++i) push_back(o[i]);
    return *this;
}

LineList& LineList::operator=(LineList&& o) noexcept {
    blocks_ = std::move(o.blocks_);
    last_ = std::exchange(o.last_, nullptr);
    size_ = std::exchange(o.size_, 0);
    o.blocks_.clear();
    return *this;
}

}  // namespace

std::string_view Document::Impl::text(const Line& l) const {
    return (l.added ? std::string_view(added_) : text_.view()).substr(l.begin, l.length);
}

std::string_view Document::Impl::body(std::uint32_t id) const {
    std::string_view t = text(lines_[id]);
    if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    return t;
}

std::string_view Document::Impl::nameOf(std::uint32_t id) const {
    const std::string_view t = body(id);
    const Parsed p = classify(t, !utf8_);
    return t.substr(p.nameBegin, p.nameEnd - p.nameBegin);
}

std::uint64_t Document::Impl::hashOf(std::uint32_t id) const {
    return hashName(nameOf(id), !utf8_);
}

void Document::Impl::parse(Impl& doc, Bytes&& bytes) {
    doc.text_ = std::move(bytes);
    const std::string_view all = doc.text_.view();
    doc.size_ = all.size();
    doc.next_ = 0;
    if (all.substr(0, kBom.size()) == kBom) {
        doc.utf8_ = true;
        doc.next_ = kBom.size();
    }
    // Its lines are parsed as the reads look for them.
    doc.complete_ = doc.next_ >= all.size();
}

template <typename Stop>
void Document::Impl::parseUntil(Stop stop) {
    if (complete_) return;
    const std::string_view all = text_.view();
    const std::size_t n = all.size();
    std::size_t pos = next_;
    const bool sjis = !utf8_;
    const auto hashOf = [this](std::uint32_t id) { return this->hashOf(id); };
    bool keysCount = keysCount_;
    Line* last = lastAdded_ == kNone ? nullptr : &lines_[lastAdded_];
    const auto add = [&](std::size_t from, std::size_t len, Kind kind) {
        if (kind == Other && last && last->kind == Other && last->length + len <= kMaxLine) {
            last->length += static_cast<std::uint32_t>(len);
            return kNone;
        }
        last = &lines_.emplace_back(static_cast<std::uint32_t>(from),
                                    static_cast<std::uint32_t>(len), kind);
        return lines_.size() - 1;
    };
    LineEnds ends(all.data(), n);
    bool stopped = false;
    while (pos < n && !stopped) {
        const std::size_t end = ends.next(pos);
        std::size_t after = end;
        if (end < n)
            after = all[end] == '\r' && end + 1 < n && all[end + 1] == '\n' ? end + 2 : end + 1;
        if (after - pos > kMaxLine) {
            // Longer than a line can be (never in a file the store reads): kept, not read.
            keysCount = false;
            for (std::size_t from = pos; from < after;) {
                const std::size_t len = std::min<std::size_t>(after - from, kMaxLine);
                add(from, len, Other);
                from += len;
            }
            pos = after;
            continue;
        }

        std::size_t i = pos;
        while (i < end && isBlank(all[i])) ++i;
        Kind kind = Other;
        if (i < end && all[i] == '[') {
            const std::string_view line = all.substr(i, end - i);
            if (const std::size_t close = closingBracket(line, 1, sjis);
                close != std::string_view::npos) {
                const std::string_view name = trimBlanks(line.substr(1, close - 1));
                const std::uint64_t hash = hashName(name, sjis);
                const std::uint32_t first = sections_.find(
                    hash, [&](std::uint32_t id) { return namesMatch(nameOf(id), name, sjis); });
                keysCount = first == kNone;
                const std::uint32_t id = add(pos, after - pos, keysCount ? Section : Shadowed);
                if (keysCount)
                    sections_.insert(id, hash, hashOf);
                else
                    shadowed_.push_back(id);
                lastHeaderLine_ = id;
                pos = after;
                parsed_ = static_cast<std::uint32_t>(lines_.size());
                stopped = stop(id, keysCount);
                continue;
            }
            // A '[' line without ']' is read as a key line, as Windows does.
        }
        if (i < end && all[i] != ';' && keysCount) kind = Key;
        add(pos, after - pos, kind);
        pos = after;
    }
    next_ = pos;
    keysCount_ = keysCount;
    lastAdded_ = lines_.empty() ? kNone : lines_.size() - 1;
    parsed_ = static_cast<std::uint32_t>(lines_.size());
    if (pos < n) return;
    complete_ = true;
    if (parsed_ > 0 && all.back() != '\r' && all.back() != '\n') noEol_ = parsed_ - 1;
}

void Document::Impl::parseAll() const {
    // The parse is no change of the document: a const look may take it further.
    const_cast<Impl*>(this)->parseUntil([](std::uint32_t, bool) { return false; });
}

void Document::Impl::parseSection(std::uint32_t header) const {
    if (header != lastHeaderLine_) return;  // a later section line is parsed already
    const_cast<Impl*>(this)->parseUntil([](std::uint32_t, bool) { return true; });
}

template <typename Visit>
void Document::Impl::visitWithChain(std::uint32_t id, bool withLine, Visit visit) const {
    const Line& l = lines_[id];
    if (withLine && l.kind != Gone) visit(id);
    if (l.chained)
        for (std::uint32_t c : chains_.at(id))
            if (lines_[c].kind != Gone) visit(c);
}

template <typename Visit>
void Document::Impl::forEachInSection(std::uint32_t header, Visit visit) const {
    visitWithChain(header, false, visit);
    if (header >= parsed_) return;
    for (std::uint32_t id = header + 1; id < parsed_; ++id) {
        const unsigned kind = lines_[id].kind;
        if (kind == Section || kind == Shadowed) break;
        visitWithChain(id, true, visit);
    }
}

template <typename Visit>
void Document::Impl::forEachLine(Visit visit) const {
    for (std::uint32_t id = 0; id < parsed_; ++id) visitWithChain(id, true, visit);
    for (std::uint32_t id : tail_) visitWithChain(id, true, visit);
}

std::string Document::serialize() const {
    if (!impl_) return std::string();
    const Impl& d = *impl_;
    d.parseAll();
    std::string out;
    out.reserve(d.size_);
    if (d.utf8_) out += kBom;
    const auto put = [&](std::uint32_t id) { out += d.text(d.lines_[id]); };
    // The parsed lines stand in file order, each where the one before it ends: those that no
    // write touched, between two that one did, go out as one piece of the bytes parsed.
    std::vector<std::uint32_t> sorted;
    const std::vector<std::uint32_t>* changed = &d.changed_;
    if (!std::is_sorted(d.changed_.begin(), d.changed_.end())) {
        sorted = d.changed_;
        std::sort(sorted.begin(), sorted.end());
        changed = &sorted;
    }
    std::uint32_t next = 0;  // the first parsed line not out yet
    const auto unchangedUpTo = [&](std::uint32_t end) {
        if (next >= end) return;
        const Line& last = d.lines_[end - 1];
        out.append(d.text_.view().substr(d.lines_[next].begin,
                                         last.begin + last.length - d.lines_[next].begin));
    };
    for (std::uint32_t id : *changed) {
        unchangedUpTo(id);
        d.visitWithChain(id, true, put);
        next = id + 1;
    }
    unchangedUpTo(d.parsed_);
    for (std::uint32_t id : d.tail_) d.visitWithChain(id, true, put);
    return out;
}

std::uint32_t Document::Impl::findSection(std::string_view section) const {
    // Writes come a section at a time: the same name again is the same header.
    if (lastHeader_ != kNone && section == lastSection_) return lastHeader_;
    const bool sjis = !utf8_;
    const auto same = [&](std::uint32_t id) { return namesMatch(nameOf(id), section, sjis); };
    std::uint32_t header = sections_.find(hashName(section, sjis), same);
    // Not among the sections parsed so far: the parse goes on to its first header, if any.
    if (header == kNone && !complete_)
        const_cast<Impl*>(this)->parseUntil([&](std::uint32_t id, bool first) {
            if (first && same(id)) header = id;
            return header != kNone;
        });
    if (header == kNone) return kNone;
    parseSection(header);
    remember(section, header);
    return header;
}

void Document::Impl::remember(std::string_view section, std::uint32_t header) const {
    lastSection_.assign(section);
    lastHeader_ = header;
}

Keys& Document::Impl::keysOf(std::uint32_t header) const {
    if (header == lastKeys_.header) return *lastKeys_.keys;
    Keys& keys = indexKeys(header);
    lastKeys_.header = header;
    lastKeys_.keys = &keys;  // the map's elements stay where they are until erased
    return keys;
}

Keys& Document::Impl::indexKeys(std::uint32_t header) const {
    if (auto it = keys_.find(header); it != keys_.end()) return it->second;
    Keys keys;
    const bool sjis = !utf8_;
    const auto hashOf = [this](std::uint32_t id) { return this->hashOf(id); };
    // The table is sized once for the names the section holds rather than grown a doubling
    // at a time: how many of its first key lines bring a new name tells how many it holds in
    // all, so that a section of millions of names and one of a name millions of times over
    // both get the table they need.
    std::size_t count = 0;
    forEachInSection(header, [&](std::uint32_t id) { count += lines_[id].kind == Key; });
    const std::size_t sample = std::max<std::size_t>(1024, count / 16);
    std::size_t tried = 0;
    // In file order, the first key line of a name wins. The slots of a large table lie
    // anywhere in memory: a batch of names is hashed and their slots fetched before the
    // first of them goes in.
    constexpr std::size_t kBatch = 16;
    std::uint32_t ids[kBatch];
    std::uint64_t hashes[kBatch];
    std::string_view names[kBatch];
    std::size_t queued = 0;
    const auto insertQueued = [&] {
        for (std::size_t i = 0; i < queued; ++i) {
            const std::string_view name = names[i];
            keys.table.insertNew(
                ids[i], hashes[i],
                [&](std::uint32_t k) { return namesMatch(nameOf(k), name, sjis); }, hashOf);
            if (++tried == sample && count > sample)
                keys.table.expect(keys.table.used() * (count / sample + 1), hashOf);
        }
        queued = 0;
    };
    forEachInSection(header, [&](std::uint32_t id) {
        if (lines_[id].kind != Key) return;
        ids[queued] = id;
        names[queued] = nameOf(id);
        hashes[queued] = hashName(names[queued], sjis);
        keys.table.prefetch(hashes[queued]);
        if (++queued == kBatch) insertQueued();
    });
    insertQueued();
    return keys_.emplace(header, std::move(keys)).first->second;
}

std::uint32_t Document::Impl::findKey(const Keys& keys, std::string_view key) const {
    return findKey(keys, key, hashName(key, !utf8_));
}

std::uint32_t Document::Impl::findKey(const Keys& keys, std::string_view key,
                                      std::uint64_t hash) const {
    const bool sjis = !utf8_;
    return keys.table.find(hash,
                           [&](std::uint32_t id) { return namesMatch(nameOf(id), key, sjis); });
}

std::optional<std::string_view> Document::find(std::string_view section,
                                               std::string_view key) const {
    if (!impl_) return std::nullopt;
    const Impl& d = *impl_;
    const std::uint32_t header = d.findSection(section);
    if (header == kNone) return std::nullopt;
    const std::uint32_t id = d.findKey(d.keysOf(header), key);
    if (id == kNone) return std::nullopt;
    const std::string_view t = d.body(id);
    const Parsed p = classify(t, !d.utf8_);
    if (!p.hasValue) return std::nullopt;
    return t.substr(p.valueBegin, p.valueEnd - p.valueBegin);
}

std::vector<std::string_view> Document::findNumbered(std::string_view section,
                                                     std::size_t limit) const {
    std::vector<std::string_view> values;
    if (!impl_) return values;
    const Impl& d = *impl_;
    const std::uint32_t header = d.findSection(section);
    if (header == kNone) return values;
    // A look at the section's keys indexes them, as find() does: the writes that follow
    // (the list's rewrite) find their keys through it.
    d.keysOf(header);
    // The first key line of each name "1" to the limit, in file order, as the index takes
    // them: a name of digits matches no other spelling of its number.
    struct First {
        bool seen = false, hasValue = false;
        std::string_view value;
    };
    std::vector<First> first(limit);
    const bool sjis = !d.utf8_;
    d.forEachInSection(header, [&](std::uint32_t id) {
        if (d.lines_[id].kind != Key) return;
        const std::string_view t = d.body(id);
        const Parsed p = classify(t, sjis);
        const std::string_view name = t.substr(p.nameBegin, p.nameEnd - p.nameBegin);
        if (name.empty() || name.size() > 9 || name.front() == '0') return;
        std::size_t n = 0;
        for (const char c : name) {
            if (c < '0' || c > '9') return;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (n > limit || first[n - 1].seen) return;
        first[n - 1] = {true, p.hasValue, t.substr(p.valueBegin, p.valueEnd - p.valueBegin)};
    });
    for (const First& f : first) {
        if (!f.seen || !f.hasValue) break;
        values.push_back(f.value);
    }
    return values;
}

bool Document::hasSection(std::string_view section) const {
    if (!impl_) return false;
    const Impl& d = *impl_;
    return d.findSection(section) != kNone;
}

// ---- writes

void Document::Impl::compact() {
    std::string out;
    out.reserve(addedLive_);
    for (std::uint32_t id = 0; id < lines_.size(); ++id) {
        Line& l = lines_[id];
        if (!l.added || l.kind == Gone) continue;
        const std::string_view t = text(l);
        l.begin = static_cast<std::uint32_t>(out.size());
        out += t;
    }
    added_ = std::move(out);
    addedLive_ = added_.size();
}

void Document::Impl::store(Line& l, std::string_view t) {
    // Text replaced or removed stays in added_ until it outweighs the text in use.
    if (added_.size() - addedLive_ > addedLive_ + 65536) compact();
    l.begin = static_cast<std::uint32_t>(added_.size());
    l.length = static_cast<std::uint32_t>(t.size());
    l.added = 1;
    added_ += t;
    addedLive_ += t.size();
}

std::uint32_t Document::Impl::addLine(std::string_view t, Kind kind) {
    Line l;
    l.kind = kind;
    store(l, t);
    lines_.push_back(l);
    size_ += t.size();
    return static_cast<std::uint32_t>(lines_.size() - 1);
}

void Document::Impl::change(std::uint32_t id) {
    const Line& l = lines_[id];
    if (id < parsed_ && l.kind != Gone && !l.added && !l.chained) changed_.push_back(id);
}

void Document::Impl::replaceText(std::uint32_t id, const std::string& t) {
    change(id);
    Line& l = lines_[id];
    size_ -= l.length;
    if (l.added) addedLive_ -= l.length;
    store(l, t);
    size_ += t.size();
}

void Document::Impl::endLastLine(std::uint32_t anchor) {
    // A line written after the last line of a file without a final line end gives it one:
    // a line in the chain of that last line, or at the end of the file (anchor kNone).
    if (noEol_ == kNone || lines_[noEol_].kind == Gone) return;
    if (anchor != kNone && anchor != noEol_) return;
    std::string line(text(lines_[noEol_]));
    line += kCrLf;
    replaceText(noEol_, line);
    noEol_ = kNone;
}

void Document::Impl::kill(std::uint32_t id, bool withChain) {
    change(id);
    Line& l = lines_[id];
    if (l.kind != Gone) {
        size_ -= l.length;
        if (l.added) addedLive_ -= l.length;
        l.kind = Gone;
    }
    if (withChain && l.chained) {
        auto it = chains_.find(id);
        for (std::uint32_t c : it->second) kill(c, false);
        chains_.erase(it);
        lines_[id].chained = 0;
    }
}

void Document::Impl::killSection(std::uint32_t header) {
    kill(header, true);
    if (header >= parsed_) return;
    for (std::uint32_t id = header + 1; id < parsed_; ++id) {
        const unsigned kind = lines_[id].kind;
        if (kind == Section || kind == Shadowed) break;
        kill(id, true);
    }
}

bool Document::Impl::chainHasLive(std::uint32_t anchor) const {
    if (!lines_[anchor].chained) return false;
    const std::vector<std::uint32_t>& chain = chains_.at(anchor);
    return std::any_of(chain.begin(), chain.end(),
                       [&](std::uint32_t c) { return lines_[c].kind != Gone; });
}

std::uint32_t Document::Impl::anchorOf(std::uint32_t header, Keys& keys) {
    // A new key goes after the last key line of its section, or right after its header: at
    // the end of the chain of the parsed line that stands last, or of the header.
    if (keys.anchor != kNone) return keys.anchor;
    std::uint32_t last = header;
    if (header < parsed_) {
        for (std::uint32_t id = header + 1; id < parsed_; ++id) {
            const unsigned kind = lines_[id].kind;
            if (kind == Section || kind == Shadowed) break;
            if (kind == Key || chainHasLive(id)) last = id;
        }
    }
    keys.anchor = last;
    return last;
}

bool Document::set(std::string_view section, std::string_view key, std::string_view value) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    Impl& d = *impl_;
    // Written lines stand after the parsed ones.
    d.parseAll();
    const bool sjis = !d.utf8_;
    const std::string encoded = encodeValue(value);
    const std::string_view sec = trimBlanks(section), name = trimBlanks(key);
    std::string keyLine(name);
    keyLine += '=';
    keyLine += encoded;
    keyLine += kCrLf;
    if (d.size_ + sec.size() + keyLine.size() + 8 > kMaxBytes || keyLine.size() > kMaxLine)
        return false;
    const auto hashOf = [&d](std::uint32_t id) { return d.hashOf(id); };

    const std::uint32_t header = d.findSection(section);
    if (header == kNone) {
        d.endLastLine(kNone);
        std::string headerLine = "[";
        headerLine += sec;
        headerLine += ']';
        headerLine += kCrLf;
        const std::uint32_t h = d.addLine(headerLine, Section);
        d.tail_.push_back(h);
        d.sections_.insert(h, hashName(sec, sjis), hashOf);
        d.remember(section, h);
        const std::uint32_t k = d.addLine(keyLine, Key);
        d.chains_[h].push_back(k);
        d.lines_[h].chained = 1;
        return true;
    }

    Keys& keys = d.keysOf(header);
    const std::uint64_t keyHash = hashName(name, sjis);
    if (const std::uint32_t id = d.findKey(keys, key, keyHash); id != kNone) {
        // Keep the key's own spelling and everything before '='.
        const std::string_view t = d.body(id);
        const Parsed p = classify(t, sjis);
        const std::string_view eol = d.text(d.lines_[id]).substr(t.size());
        std::string line(t.substr(0, p.hasValue ? p.eq + 1 : p.nameEnd));
        if (!p.hasValue) line += '=';
        line += encoded;
        line += eol;
        if (line.size() > kMaxLine) return false;
        d.replaceText(id, line);
        return true;
    }

    const std::uint32_t anchor = d.anchorOf(header, keys);
    d.endLastLine(anchor);
    const std::uint32_t k = d.addLine(keyLine, Key);
    d.change(anchor);
    d.chains_[anchor].push_back(k);
    d.lines_[anchor].chained = 1;
    keys.table.insert(k, keyHash, hashOf);
    return true;
}

void Document::removeSection(std::string_view section) {
    if (!impl_) return;
    Impl& d = *impl_;
    d.parseAll();
    const std::uint32_t header = d.findSection(section);
    if (header == kNone) return;
    const bool sjis = !d.utf8_;
    d.sections_.erase(header, hashName(section, sjis));
    d.keys_.erase(header);
    d.lastHeader_ = kNone;
    d.lastKeys_ = {};
    d.killSection(header);
    // Every section of that name goes, so that no duplicate comes to light afterwards.
    std::erase_if(d.shadowed_, [&](std::uint32_t id) {
        if (d.lines_[id].kind != Shadowed) return true;
        if (!namesMatch(d.nameOf(id), section, sjis)) return false;
        d.killSection(id);
        return true;
    });
}

Document::Renamed Document::renameSection(std::string_view from, std::string_view to) {
    if (!impl_) return Renamed::NoSection;
    Impl& d = *impl_;
    const std::uint32_t header = d.findSection(from);
    if (header == kNone) return Renamed::NoSection;
    const std::uint32_t other = d.findSection(to);
    if (other != kNone && other != header) return Renamed::Taken;
    const bool sjis = !d.utf8_;
    const std::string_view t = d.body(header);
    const Parsed p = classify(t, sjis);
    std::string line(t.substr(0, p.nameBegin));
    line += trimBlanks(to);
    line += t.substr(p.nameEnd);
    line += d.text(d.lines_[header]).substr(t.size());
    const std::uint64_t oldHash = d.hashOf(header);
    // The hidden sections of the old name, found by it before the header changes.
    std::erase_if(d.shadowed_, [&](std::uint32_t id) {
        if (d.lines_[id].kind != Shadowed) return true;
        if (!namesMatch(d.nameOf(id), from, sjis)) return false;
        d.killSection(id);
        return true;
    });
    d.sections_.erase(header, oldHash);
    d.replaceText(header, line);
    d.sections_.insert(header, d.hashOf(header), [&d](std::uint32_t id) { return d.hashOf(id); });
    d.lastHeader_ = kNone;
    return Renamed::Done;
}

void Document::removeKey(std::string_view section, std::string_view key) {
    if (!impl_) return;
    Impl& d = *impl_;
    d.parseAll();
    const std::uint32_t header = d.findSection(section);
    if (header == kNone) return;
    Keys& keys = d.keysOf(header);
    const std::uint32_t id = d.findKey(keys, key);
    if (id == kNone) return;
    const bool sjis = !d.utf8_;
    const std::uint64_t hash = hashName(key, sjis);
    keys.table.erase(id, hash);
    d.kill(id, false);
    keys.anchor = kNone;
    // A later key line of the same name comes to light. Lines written since stand after it
    // only for names that no parsed line held then, so only parsed lines need a look.
    if (id >= d.parsed_) return;
    for (std::uint32_t next = id + 1; next < d.parsed_; ++next) {
        const unsigned kind = d.lines_[next].kind;
        if (kind == Section || kind == Shadowed) break;
        if (kind == Key && namesMatch(d.nameOf(next), key, sjis)) {
            keys.table.insert(next, hash, [&d](std::uint32_t i) { return d.hashOf(i); });
            return;
        }
    }
}

std::vector<std::string> Document::sectionNames() const {
    if (!impl_) return {};
    const Impl& d = *impl_;
    d.parseAll();
    std::vector<std::string> names;
    d.forEachLine([&](std::uint32_t id) {
        if (d.lines_[id].kind == Section) names.emplace_back(d.nameOf(id));
    });
    return names;
}

std::vector<std::string> Document::keyNames(std::string_view section) const {
    if (!impl_) return {};
    const Impl& d = *impl_;
    std::vector<std::string> names;
    const std::uint32_t header = d.findSection(section);
    if (header == kNone) return names;
    const Keys& keys = d.keysOf(header);
    d.forEachInSection(header, [&](std::uint32_t id) {
        if (d.lines_[id].kind != Key) return;
        const std::string_view name = d.nameOf(id);
        if (!name.empty() && d.findKey(keys, name) == id) names.emplace_back(name);
    });
    return names;
}

// ---- the document

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&& o) noexcept = default;
Document& Document::operator=(Document&& o) noexcept = default;

Document::Document(const Document& o)
    : impl_(o.impl_ ? std::make_unique<Impl>(*o.impl_) : nullptr) {}

Document& Document::operator=(const Document& o) {
    if (this != &o) impl_ = o.impl_ ? std::make_unique<Impl>(*o.impl_) : nullptr;
    return *this;
}

Document Document::parse(std::string_view bytes) {
    return parse(Bytes(bytes));
}

Document Document::parse(Bytes&& bytes) {
    Document doc;
    doc.impl_ = std::make_unique<Impl>();
    Impl::parse(*doc.impl_, std::move(bytes));
    return doc;
}

std::string_view Document::original() const {
    return impl_ ? impl_->text_.view() : std::string_view();
}

bool Document::utf8() const {
    return impl_ && impl_->utf8_;
}

std::size_t Document::size() const {
    return impl_ ? impl_->size_ : 0;
}

}  // namespace peliron::settings
