// The profile store: reads and atomic commits of the settings file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem.h"
#include "history.h"
#include "profile.h"
#include "status.h"

namespace peliron::settings {

// A value as read. In a UTF-8 file a value may hold characters that code page 932 cannot
// carry: its text then shows '?' for them, and only `stored` is the value whole.
struct Value {
    std::string text;    // code page 932
    bool whole = true;   // text is the stored value, whole
    std::string stored;  // the value in the file's own encoding, byte for byte
};

// The read operations, offered by the store and by a transaction in progress.
class Reader {
  public:
    virtual ~Reader() = default;
    // The value under the key, or the default when the file, the section or the key is
    // missing; at most capacity - 1 bytes, never half a double-byte character.
    std::string getString(std::string_view section, std::string_view key, std::string_view def,
                          std::size_t capacity) const;
    // The integer under the key as a signed 16-bit number; the default when the key is
    // missing or its value is empty.
    int getInt(std::string_view section, std::string_view key, int def) const;
    // The stored text, whole, in code page 932; nullopt when missing, and also when code page
    // 932 cannot carry it whole (lookup tells the two apart).
    std::optional<std::string> find(std::string_view section, std::string_view key) const;
    // The value under the key, or nullopt when missing.
    std::optional<Value> lookup(std::string_view section, std::string_view key) const;

  protected:
    virtual const Document& document() const = 0;
};

class Store;

// The file as read once: many reads of one action (a dialog's fill) parse it only once.
class Snapshot : public Reader {
  public:
    explicit Snapshot(Document doc) : doc_(std::make_shared<const Document>(std::move(doc))) {}
    explicit Snapshot(std::shared_ptr<const Document> doc) : doc_(std::move(doc)) {}

  protected:
    const Document& document() const override { return *doc_; }

  private:
    // Shared with the store's cache: a snapshot of an unchanged file costs no parse.
    std::shared_ptr<const Document> doc_;
};

// One user action: its writes are seen by its own reads and reach the file in one commit.
// The first refused write is remembered, and commit then writes nothing.
class Transaction : public Reader {
  public:
    // A value written as read (the text of a lookup that was not whole, as an untouched field
    // gives it back) keeps the stored bytes.
    Status writeString(std::string_view section, std::string_view key, std::string_view value);
    Status writeInt(std::string_view section, std::string_view key, int value);
    Status removeSection(std::string_view section);
    // Removes the first matching key line of the first matching section; a missing one
    // changes nothing.
    Status removeKey(std::string_view section, std::string_view key);
    // The whole file becomes these bytes (a version from the history, put back).
    [[nodiscard]] Status replaceAll(std::string_view bytes);
    [[nodiscard]] Status commit();
    // Records a refusal found by the caller: the commit then writes nothing.
    Status refuse(Status s);
    const Status& status() const { return error_; }

  protected:
    const Document& document() const override { return doc_; }

  private:
    friend class Store;
    Transaction(Store& store, Document doc, bool existed, Status loadError);
    // The bytes of the file as this transaction last read or wrote them.
    std::string_view original() const;
    // A name or value from code page 932 in the file's encoding: the text itself, or its
    // conversion held in `buffer`. False when it does not convert.
    bool toFile(std::string_view cp932, std::string& buffer, std::string_view& text) const;

    Store* store_;
    Document doc_;
    std::optional<std::string> original_;  // once committed, or replaced whole
    bool existed_;
    Status error_;
};

class Store : public Reader {
  public:
    explicit Store(std::string path, FileSystem& fs = FileSystem::real());
    const std::string& path() const { return path_; }

    Transaction transaction();
    Snapshot snapshot() const;
    // Why the file cannot be read (too large, not a file, no permission), or ok; a missing file
    // reads as empty and is fine. Every write is refused while this is not ok.
    Status readStatus() const;
    // Single writes, each one commit.
    [[nodiscard]] Status writeString(std::string_view section, std::string_view key,
                                     std::string_view value);
    [[nodiscard]] Status removeSection(std::string_view section);

    // The file a commit replaces: the path with the links of its last part followed.
    [[nodiscard]] Status target(std::string& file) const { return resolveTarget(file, nullptr); }
    // Where the replaced versions go; nullopt keeps none. On by default, in the default root.
    const std::optional<History>& history() const { return history_; }
    void setHistory(std::optional<History> history) { history_ = std::move(history); }

    // Files larger than this are not read (bounded memory); writes to them are refused, and
    // no commit makes a file larger.
    static constexpr std::size_t kMaxFileBytes = settings::kMaxFileBytes;

  protected:
    const Document& document() const override;

  private:
    friend class Transaction;
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{}, ctime{};
        bool operator==(const Identity& o) const;
    };
    struct Loaded {
        Document doc;
        bool existed = false;
        Status error;
    };
    Loaded load() const;
    Status readFile(const struct stat& st, std::string& bytes) const;
    bool holdsCachedBytes(const struct stat& st) const;
    void refresh() const;
    [[nodiscard]] Status commitBytes(const std::string& bytes);
    // `exists`, when given, tells whether something stands at the target.
    [[nodiscard]] Status resolveTarget(std::string& target, bool* exists) const;
    [[nodiscard]] Status makeDirectories(const std::string& dir, const std::string& target) const;
    // A commit's temporary file (tempfile.h) that a killed writer left beside the target goes
    // once it is stale. True when the directory was read and none of the target's is left in
    // it; `now` tells which are stale.
    bool removeStaleTemporaries(const std::string& dir, const std::string& base, time_t now) const;

    std::string path_;
    FileSystem* fs_;
    std::optional<History> history_;
    mutable std::shared_ptr<const Document> cache_ = std::make_shared<const Document>();
    mutable std::optional<Identity> cachedId_;
    mutable bool settled_ = false;  // the identity alone tells whether the file changed
    // The last look for leftovers that found none, and where: any temporary file made since
    // then is younger than that look, so the next look is due a minute after it.
    std::string cleanDir_;
    time_t cleanAt_ = 0;
};

}  // namespace peliron::settings
