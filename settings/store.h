// The profile store: reads and atomic commits of the settings file. PELIRON's commits to one
// file take turns on a lock beside it (paths.h); a commit whose file changed since it was read
// runs its operations again on the file as it stands, so that none undoes another's change.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <functional>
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
    // lookup() of the keys "1", "2", ... in turn, up to the first that is missing, at most
    // `limit` of them, in one look at the section.
    std::vector<Value> lookupNumbered(std::string_view section, std::size_t limit) const;
    // Whether the file is UTF-8 (it starts with the byte-order mark), not code page 932.
    bool utf8() const;

  protected:
    virtual const Document& document() const = 0;
};

class Store;
class TemporaryFile;

// The file as a transaction or a read took it: its parse, whether it was there, why it could
// not be read, and its identity as it was before the read.
struct LoadedFile {
    Document doc;
    bool existed = false;
    Status error;
    std::optional<FileIdentity> identity;
};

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
//
// The transaction records its operations in order. Its reads see the file as it was read,
// with its own writes; what reaches the file is its operations applied to the file as it
// stands at the commit: a commit that finds the file replaced since it was read (by another
// program, or another of PELIRON's commits) reads it again and runs the operations again on
// it before it writes. So no commit undoes another's change to keys it does not write itself.
class Transaction : public Reader {
  public:
    // A value written as read (the text of a lookup that was not whole, as an untouched field
    // gives it back) keeps the stored bytes.
    Status writeString(std::string_view section, std::string_view key, std::string_view value);
    Status writeInt(std::string_view section, std::string_view key, int value);
    Status removeSection(std::string_view section);
    // Gives the section `from` the name `to` with every line of it kept
    // (Document::renameSection); a missing section changes nothing. Refused when another
    // section is named `to`.
    Status renameSection(std::string_view from, std::string_view to);
    // Removes the first matching key line of the first matching section; a missing one
    // changes nothing.
    Status removeKey(std::string_view section, std::string_view key);
    // The whole file becomes these bytes (a version from the history, put back). Bytes with a
    // NUL are refused: no settings file holds one, and the profile functions end the text
    // there.
    [[nodiscard]] Status replaceAll(std::string_view bytes);
    // A step that reads and writes through the transaction ("add this name to the net list as
    // it stands"): run now, and run again on the file as it stands whenever the commit runs
    // the operations again. Its writes are the step's, not recorded apart. A step that fails
    // is a refusal.
    Status change(std::function<Status(Transaction&)> step);
    // When the new file is on the disk for good: before commit returns, or, for a commit
    // whose file is wanted at once (a run's record, which its terminal reads), at the store's
    // tidy(), which says how the directory's flush went. Either way the file is in place, for
    // every reader, once commit returns.
    enum class Durable { Now, AtTidy };
    [[nodiscard]] Status commit(Durable when = Durable::Now);
    // Records a refusal found by the caller: the commit then writes nothing.
    Status refuse(Status s);
    const Status& status() const { return error_; }

  protected:
    const Document& document() const override { return shared_ ? *shared_ : doc_; }

  private:
    friend class Store;
    struct Operation {
        enum class Kind { Write, RemoveKey, RemoveSection, RenameSection, ReplaceAll, Step };
        Kind kind;
        std::string section, key, value;  // the bytes of ReplaceAll in value
        std::function<Status(Transaction&)> step;
    };

    Transaction(Store& store, LoadedFile loaded);
    // Starts from the store's parse of the file with that identity.
    Transaction(Store& store, std::shared_ptr<Document> parse, const FileIdentity& identity);
    // The document to write into: the store's parse becomes this transaction's own first.
    Document& own();
    // The bytes of the file as this transaction last read or wrote them.
    std::string_view original() const;
    // A name or value from code page 932 in the file's encoding: the text itself, or its
    // conversion held in `buffer`. False when it does not convert.
    bool toFile(std::string_view cp932, std::string& buffer, std::string_view& text) const;
    bool recording() const { return !replaying_ && steps_ == 0; }
    void record(Operation op);
    Status run(Operation& op);
    // The operations again, on the file as read now; a refusal fails the commit, and the
    // next commit runs them again.
    Status replay(LoadedFile loaded);
    // The commit wrote these bytes.
    void written(std::string bytes);

    Store* store_;
    // The store's parse, read until the first write; then doc_ holds the document.
    std::shared_ptr<Document> shared_;
    Document doc_;
    std::optional<std::string> original_;  // once committed, or replaced whole
    bool existed_;
    Status error_;
    // The identity of the file the document was read from; nullopt when not known (no file,
    // or the file this transaction wrote, whose bytes tell instead).
    std::optional<FileIdentity> base_;
    std::vector<Operation> operations_;
    int steps_ = 0;  // steps running
    bool replaying_ = false;
    bool stale_ = false;  // a replay failed: the document is not the file with the operations
};

class Store : public Reader {
  public:
    explicit Store(std::string path, FileSystem& fs = FileSystem::real());
    const std::string& path() const { return path_; }

    Transaction transaction();
    Snapshot snapshot() const;
    // Why the file cannot be read (too large, not a file, no permission), or ok; a missing file
    // reads as empty and is fine. Every write is refused while this is not ok. Answered from
    // the parse the reads use while the file is unchanged.
    Status readStatus() const;
    // Single writes, each one commit.
    [[nodiscard]] Status writeString(std::string_view section, std::string_view key,
                                     std::string_view value);
    [[nodiscard]] Status removeSection(std::string_view section);

    // The file a commit replaces: the path with the links of its last part followed.
    [[nodiscard]] Status target(std::string& file) const {
        return resolveTarget(file, nullptr, nullptr);
    }
    // Where the replaced versions go; nullopt keeps none. On by default, in the default root.
    const std::optional<History>& history() const { return history_; }
    void setHistory(std::optional<History> history) { history_ = std::move(history); }
    // The history's housekeeping after a commit (the versions its rule drops, stale temporary
    // files) is done before the commit returns, or, once `due` is set, left for tidy():
    // a commit that leaves some calls `due`, and the owner runs tidy() once nothing waits (the
    // window when its events are done, a run once its terminal has started). The next commit
    // does what is left first in any case.
    void setTidyLater(std::function<void()> due) { tidyDue_ = std::move(due); }
    // What the last commit left, under the commit lock: its directory's flush (Durable::AtTidy)
    // and the history's tidying. Nothing when none is left or the lock cannot be had (the
    // next commit does it first). Not ok when the flush failed: the file stands, but a power
    // cut may bring the one before back.
    [[nodiscard]] Status tidy();

    // Files larger than this are not read (bounded memory); writes to them are refused, and
    // no commit makes a file larger.
    static constexpr std::size_t kMaxFileBytes = settings::kMaxFileBytes;
    // How often a commit reads the file again and runs its operations again when the file
    // keeps being replaced under it (by writers that take no lock), before it gives up; it
    // waits 1 ms before the second try, twice as long before each next, at most 64 ms: in all
    // about 0.6 s for a burst of outside writes to end.
    static constexpr int kCommitTries = 16;

  protected:
    const Document& document() const override;

  private:
    friend class Transaction;
    LoadedFile load(const std::string& file) const;
    Status readFile(const std::string& file, const struct stat& st, Bytes& bytes) const;
    // 0 with `same` set when the file holds exactly these bytes, or the errno of the read.
    int holdsBytes(const std::string& file, const struct stat& st, std::string_view bytes,
                   bool& same) const;
    // The cache made to stand for the file as it is now: kept while the identity shows the
    // file unchanged (and, for a file just written, its bytes do too), else read again.
    void refresh() const;
    // The cache's parse for a transaction to write into: taken over when nothing else holds
    // it (the file is parsed again once written), else copied.
    Document takeParse(std::shared_ptr<Document> parse) const;
    // Whether the file at the target is still the one the transaction's document was read from.
    [[nodiscard]] Status unchanged(const Transaction& t, const std::string& target, bool exists,
                                   const struct stat& st, bool& same) const;
    // stat of the target; a file found empty just after it changed is waited for a while, as
    // one that a writer in place is writing. Whether it exists (errno tells why not).
    bool statWritten(const std::string& target, struct stat& st) const;
    // Why a commit may not replace the file that stands at the target, or ok.
    [[nodiscard]] Status replaceable(const std::string& target, const struct stat& st) const;
    // `bytes` are the transaction's document as it stands, unless it is stale.
    [[nodiscard]] Status commit(Transaction& t, std::string bytes, Transaction::Durable when);
    // The new bytes in the temporary file, with the mode and (as root) the owner of the file they
    // replace, `old` (none: a new file), flushed; `made` gets the new file as it was made.
    [[nodiscard]] Status writeAside(TemporaryFile& tmp, const std::string& bytes,
                                    const struct stat* old, struct stat& made);
    // Whether the target is still as the commit found it (`existed`, `st`) before its write
    // aside; `linked` when the history made a link of it since.
    [[nodiscard]] Status standsAsBefore(const Transaction& t, const std::string& target,
                                        bool existed, const struct stat& st, bool linked,
                                        bool& same) const;
    // After the rename: stale temporary files, the directory flush, the history's last steps.
    [[nodiscard]] Status finishCommit(const std::string& dir, const std::string& target,
                                      std::optional<History::Kept>& kept);
    // The flush and the history's last steps of a commit made Durable::AtTidy, with the commit
    // lock held; ok when there is none.
    [[nodiscard]] Status flushPending();
    // `exists`, when given, tells whether something stands at the target, and `found` gets
    // what the look at it found.
    [[nodiscard]] Status resolveTarget(std::string& target, bool* exists, struct stat* found) const;
    [[nodiscard]] Status makeDirectories(const std::string& dir, const std::string& target) const;
    // A commit's temporary file (tempfile.h) that a killed writer left beside the target goes
    // once it is stale. True when the directory was read and none of the target's is left in
    // it; `now` tells which are stale.
    bool removeStaleTemporaries(const std::string& dir, const std::string& base, time_t now) const;

    std::string path_;
    FileSystem* fs_;
    std::optional<History> history_;
    std::function<void()> tidyDue_;
    // A commit made Durable::AtTidy whose directory has not been flushed yet.
    struct PendingFlush {
        std::string dir, target;
        std::optional<History::Kept> kept;
    };
    std::optional<PendingFlush> pending_;
    mutable std::shared_ptr<Document> cache_ = std::make_shared<Document>();
    mutable std::optional<FileIdentity> cachedId_;  // nullopt: the cache stands for no file
    mutable Status cacheError_;                     // why the last read failed, or ok
    mutable bool settled_ = false;  // the identity alone tells whether the file changed
    // The last look for leftovers that found none, and where: any temporary file made since
    // then is younger than that look, so the next look is due a minute after it.
    std::string cleanDir_;
    time_t cleanAt_ = 0;
};

}  // namespace peliron::settings
