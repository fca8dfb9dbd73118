#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>

#include "codepage.h"
#include "commitlock.h"
#include "paths.h"
#include "tempfile.h"

namespace peliron::settings {

// ---- reads

bool Reader::utf8() const {
    return document().utf8();
}

namespace {

// A value as the document holds it, in code page 932 for the caller.
Value valueFrom(const Document& doc, std::string_view stored) {
    if (!doc.utf8()) return Value{std::string(stored), true, std::string(stored)};
    if (auto exact = utf8ToCp932(stored))
        return Value{std::move(*exact), true, std::string(stored)};
    return Value{utf8ToCp932Lossy(stored), false, std::string(stored)};
}

}  // namespace

std::optional<Value> Reader::lookup(std::string_view section, std::string_view key) const {
    const Document& doc = document();
    std::optional<std::string_view> v;
    if (!doc.utf8()) {
        v = doc.find(section, key);
    } else {
        auto s = cp932ToUtf8(section);
        auto k = cp932ToUtf8(key);
        if (!s || !k) return std::nullopt;
        v = doc.find(*s, *k);
    }
    if (!v) return std::nullopt;
    return valueFrom(doc, *v);
}

std::vector<Value> Reader::lookupNumbered(std::string_view section, std::size_t limit) const {
    const Document& doc = document();
    std::vector<Value> values;
    std::optional<std::string> utf8Section;
    if (doc.utf8() && !(utf8Section = cp932ToUtf8(section))) return values;
    const std::vector<std::string_view> found =
        doc.findNumbered(utf8Section ? std::string_view(*utf8Section) : section, limit);
    values.reserve(found.size());
    for (const std::string_view v : found) values.push_back(valueFrom(doc, v));
    return values;
}

std::optional<std::string> Reader::find(std::string_view section, std::string_view key) const {
    auto v = lookup(section, key);
    if (!v || !v->whole) return std::nullopt;
    return std::move(v->text);
}

std::string Reader::getString(std::string_view section, std::string_view key, std::string_view def,
                              std::size_t capacity) const {
    auto v = lookup(section, key);
    return std::string(cutToCapacity(v ? std::string_view(v->text) : def, capacity));
}

int Reader::getInt(std::string_view section, std::string_view key, int def) const {
    auto v = lookup(section, key);
    if (!v || v->text.empty()) return def;
    return parseProfileInt(v->text);
}

// ---- transactions

Transaction::Transaction(Store& store, LoadedFile loaded)
    : store_(&store),
      doc_(std::move(loaded.doc)),
      existed_(loaded.existed),
      error_(std::move(loaded.error)),
      base_(loaded.identity) {}

Transaction::Transaction(Store& store, std::shared_ptr<Document> parse,
                         const FileIdentity& identity)
    : store_(&store), shared_(std::move(parse)), existed_(true), base_(identity) {}

Document& Transaction::own() {
    if (shared_) doc_ = store_->takeParse(std::exchange(shared_, nullptr));
    return doc_;
}

std::string_view Transaction::original() const {
    return original_ ? std::string_view(*original_) : document().original();
}

Status Transaction::refuse(Status s) {
    if (error_.isOk()) error_ = s;
    return s;
}

void Transaction::record(Operation op) {
    if (recording()) operations_.push_back(std::move(op));
}

bool Transaction::toFile(std::string_view cp932, std::string& buffer,
                         std::string_view& text) const {
    if (!document().utf8()) {
        text = cp932;
        return true;
    }
    std::optional<std::string> utf8 = cp932ToUtf8(cp932);
    if (!utf8) return false;
    buffer = std::move(*utf8);
    text = buffer;
    return true;
}

Status Transaction::writeString(std::string_view section, std::string_view key,
                                std::string_view value) {
    if (!error_.isOk()) return error_;
    if (Status s = checkSection(section); !s) return refuse(s);
    if (Status s = checkKey(key); !s) return refuse(s);
    if (Status s = checkValue(value, !document().utf8()); !s) return refuse(s);
    const Operation op{
        Operation::Kind::Write, std::string(section), std::string(key), std::string(value), {}};
    // Written back as it was shown, a value that code page 932 cannot carry stays as it is
    // (only a UTF-8 file can hold one).
    if (document().utf8())
        if (auto shown = lookup(section, key); shown && !shown->whole && shown->text == value) {
            record(op);
            return Status::ok();
        }
    std::string sb, kb, vb;
    std::string_view s, k, v;
    if (!toFile(section, sb, s) || !toFile(key, kb, k) || !toFile(value, vb, v))
        return refuse({Code::BadText, "the text is not valid code page 932"});
    if (!own().set(s, k, v))
        return refuse({Code::BadValue, store_->path() + ": the settings file would grow past " +
                                           std::to_string(Store::kMaxFileBytes) + " bytes"});
    record(op);
    return Status::ok();
}

Status Transaction::writeInt(std::string_view section, std::string_view key, int value) {
    return writeString(section, key, std::to_string(value));
}

Status Transaction::removeSection(std::string_view section) {
    if (!error_.isOk()) return error_;
    if (Status s = checkSection(section); !s) return refuse(s);
    std::string sb;
    std::string_view s;
    if (!toFile(section, sb, s))
        return refuse({Code::BadText, "the section name is not valid code page 932"});
    own().removeSection(s);
    record({Operation::Kind::RemoveSection, std::string(section), {}, {}, {}});
    return Status::ok();
}

Status Transaction::renameSection(std::string_view from, std::string_view to) {
    if (!error_.isOk()) return error_;
    if (Status s = checkSection(from); !s) return refuse(s);
    if (Status s = checkSection(to); !s) return refuse(s);
    std::string fb, tb;
    std::string_view f, t;
    if (!toFile(from, fb, f) || !toFile(to, tb, t))
        return refuse({Code::BadText, "the section name is not valid code page 932"});
    if (own().renameSection(f, t) == Document::Renamed::Taken)
        return refuse({Code::BadSection, "a section of that name is in the file already"});
    record({Operation::Kind::RenameSection, std::string(from), std::string(to), {}, {}});
    return Status::ok();
}

Status Transaction::removeKey(std::string_view section, std::string_view key) {
    if (!error_.isOk()) return error_;
    if (Status s = checkSection(section); !s) return refuse(s);
    if (Status s = checkKey(key); !s) return refuse(s);
    std::string sb, kb;
    std::string_view s, k;
    if (!toFile(section, sb, s) || !toFile(key, kb, k))
        return refuse({Code::BadText, "the text is not valid code page 932"});
    own().removeKey(s, k);
    record({Operation::Kind::RemoveKey, std::string(section), std::string(key), {}, {}});
    return Status::ok();
}

Status Transaction::replaceAll(std::string_view bytes) {
    if (!error_.isOk()) return error_;
    if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos)
        return refuse({Code::BadValue, "not a settings file: it holds a NUL byte at offset " +
                                           std::to_string(nul)});
    // The document held the bytes the commit compares with.
    if (!original_) original_ = std::string(document().original());
    shared_.reset();
    doc_ = Document::parse(bytes);
    record({Operation::Kind::ReplaceAll, {}, {}, std::string(bytes), {}});
    return Status::ok();
}

Status Transaction::change(std::function<Status(Transaction&)> step) {
    if (!error_.isOk()) return error_;
    ++steps_;
    const Status s = step(*this);
    --steps_;
    if (!s) return refuse(s);
    record({Operation::Kind::Step, {}, {}, {}, std::move(step)});
    return Status::ok();
}

Status Transaction::run(Operation& op) {
    switch (op.kind) {
        case Operation::Kind::Write:
            return writeString(op.section, op.key, op.value);
        case Operation::Kind::RemoveKey:
            return removeKey(op.section, op.key);
        case Operation::Kind::RemoveSection:
            return removeSection(op.section);
        case Operation::Kind::RenameSection:
            return renameSection(op.section, op.key);
        case Operation::Kind::ReplaceAll:
            return replaceAll(op.value);
        case Operation::Kind::Step: {
            ++steps_;
            const Status s = op.step(*this);
            --steps_;
            return s;
        }
    }
    return Status::ok();
}

Status Transaction::replay(LoadedFile loaded) {
    stale_ = true;
    if (!loaded.error.isOk()) return loaded.error;
    shared_.reset();
    doc_ = std::move(loaded.doc);
    existed_ = loaded.existed;
    original_.reset();
    base_ = loaded.identity;
    replaying_ = true;
    Status s;
    for (Operation& op : operations_)
        if (s = run(op); !s) break;
    replaying_ = false;
    // A refusal here is this commit's failure, not one of the transaction's own writes.
    error_ = Status::ok();
    if (s) stale_ = false;
    return s;
}

void Transaction::written(std::string bytes) {
    original_ = std::move(bytes);
    existed_ = true;
    base_.reset();
}

Status Transaction::commit(Durable when) {
    if (!error_.isOk()) return error_;
    std::string bytes;
    if (!stale_) {
        bytes = document().serialize();
        // Nothing to write against the file as it was read: nothing is written, and a change
        // that another writer made meanwhile stands.
        if (existed_ ? bytes == original() : bytes.empty()) return Status::ok();
        // A file the store would refuse to read must never be written.
        if (bytes.size() > Store::kMaxFileBytes)
            return {Code::BadValue, store_->path() + ": the settings file would grow past " +
                                        std::to_string(Store::kMaxFileBytes) + " bytes"};
    }
    return store_->commit(*this, std::move(bytes), when);
}

// ---- the store

namespace {

// Within 2 s of a change the times may not tell two versions apart: a file written in place
// within one tick keeps them, and some file systems keep seconds or two only. Bytes read once
// it is older than that can only change with its identity.
bool settledAt(const timespec& mtime, const timespec& now) {
    return now.tv_sec - mtime.tv_sec > 2;
}

// Between two tries of a commit whose file kept changing: 1 ms, doubling up to this.
constexpr long kLongestPauseNs = 64'000'000L;

// A writer in place (the profile functions under Wine) empties the file, then writes it: a file
// found empty this soon after it changed is being written, and a commit waits for the write.
constexpr long kEmptyWaitNs = 200'000'000L;

long nanosSince(const timespec& then, const timespec& now) {
    return (now.tv_sec - then.tv_sec) * 1'000'000'000L + (now.tv_nsec - then.tv_nsec);
}

timespec realNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

Store::Store(std::string path, FileSystem& fs)
    : path_(std::move(path)), fs_(&fs), history_(std::in_place, History::defaultRoot(), fs) {}

LoadedFile Store::load(const std::string& file) const {
    LoadedFile out;
    struct stat st {};
    if (fs_->stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            out.error = ioError(file, "cannot read", errno, Code::ReadFailed);
        return out;
    }
    // Taken before the bytes: a change during the read shows as another identity later.
    out.identity = FileIdentity::of(st);
    Bytes bytes;
    if (Status s = readFile(file, st, bytes); !s) {
        out.error = std::move(s);
        return out;
    }
    out.existed = true;
    out.doc = Document::parse(std::move(bytes));
    return out;
}

Status Store::readFile(const std::string& file, const struct stat& st, Bytes& bytes) const {
    if (!S_ISREG(st.st_mode)) return {Code::ReadFailed, file + ": not a regular file"};
    const Status tooLarge{Code::ReadFailed, file + ": the file is too large to be a settings file"};
    if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) return tooLarge;
    int fd = fs_->open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return ioError(file, "cannot read", errno, Code::ReadFailed);
    // Straight into the buffer that the document keeps.
    const int err = readWhole(*fs_, fd, bytes, kMaxFileBytes, static_cast<std::size_t>(st.st_size));
    fs_->close(fd);
    if (err == EFBIG) return tooLarge;
    if (err != 0) return ioError(file, "cannot read", err, Code::ReadFailed);
    return Status::ok();
}

int Store::holdsBytes(const std::string& file, const struct stat& st, std::string_view bytes,
                      bool& same) const {
    // Reads what the file holds now and compares it with the bytes piece by piece, so that a
    // file just written costs a read and a compare, not a parse.
    same = false;
    if (static_cast<std::size_t>(st.st_size) != bytes.size()) return 0;
    // A look again at a file just read need not set its access time again: on a file written
    // within the clock's tick it would, and make the next flush write the inode out.
    int fd = fs_->open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOATIME, 0);
    if (fd < 0 && errno == EPERM)  // only the owner may ask for O_NOATIME
        fd = fs_->open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    char buf[65536];
    std::size_t done = 0;
    bool differs = false;
    // A file larger than the bytes fails the read; one that grew meanwhile has another size at
    // the next look.
    int err = readToEnd(
        *fs_, fd, bytes.size(), bytes.size(), [&](std::size_t) { return std::span<char>(buf); },
        [&](std::string_view piece) {
            differs = piece != bytes.substr(done, piece.size());
            done += piece.size();
            return !differs;
        });
    if (fs_->close(fd) != 0 && err == 0) err = errno;
    if (err == EFBIG) err = 0;
    same = err == 0 && !differs && done == bytes.size();
    return err;
}

void Store::refresh() const {
    struct stat st {};
    if (fs_->stat(path_.c_str(), &st) != 0) {
        const int err = errno;
        cache_ = std::make_shared<Document>();
        cachedId_.reset();
        cacheError_ =
            err == ENOENT || err == ENOTDIR
                ? Status::ok()
                : Status{Code::ReadFailed, path_ + ": cannot read: " + std::strerror(err)};
        return;
    }
    const FileIdentity id = FileIdentity::of(st);
    if (cachedId_ && *cachedId_ == id && settled_) return;
    // Taken before the bytes are: a write after that time shows in the times.
    const timespec now = realNow();
    bool same = false;
    if (cachedId_ && *cachedId_ == id && holdsBytes(path_, st, cache_->original(), same) == 0 &&
        same) {
        settled_ = settledAt(st.st_mtim, now);
        return;
    }
    // The old parse goes before the new one is made: a change never holds two at once.
    cache_ = std::make_shared<Document>();
    cachedId_.reset();
    LoadedFile l = load(path_);
    cacheError_ = l.error;
    if (!l.error.isOk() || !l.existed) return;
    cache_ = std::make_shared<Document>(std::move(l.doc));
    // The identity the bytes were read under: a change after it shows as another one.
    cachedId_ = l.identity;
    settled_ = settledAt(l.identity->mtime, now);
}

Document Store::takeParse(std::shared_ptr<Document> parse) const {
    if (parse == cache_ && parse.use_count() == 2) {
        cache_ = std::make_shared<Document>();
        cachedId_.reset();
        return std::move(*parse);
    }
    return *parse;
}

const Document& Store::document() const {
    refresh();
    return *cache_;
}

Snapshot Store::snapshot() const {
    refresh();
    return Snapshot(cache_);
}

Status Store::readStatus() const {
    refresh();
    return cacheError_;
}

Transaction Store::transaction() {
    refresh();
    if (cachedId_) return Transaction(*this, cache_, *cachedId_);
    LoadedFile none;
    none.error = cacheError_;
    return Transaction(*this, std::move(none));
}

Status Store::writeString(std::string_view section, std::string_view key, std::string_view value) {
    Transaction t = transaction();
    if (Status s = t.writeString(section, key, value); !s) return s;
    return t.commit();
}

Status Store::removeSection(std::string_view section) {
    Transaction t = transaction();
    if (Status s = t.removeSection(section); !s) return s;
    return t.commit();
}

Status Store::resolveTarget(std::string& target, bool* exists, struct stat* found) const {
    // A symlinked settings file keeps its link: the file it points to is replaced.
    std::string p = path_;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (fs_->lstat(p.c_str(), &st) != 0) {
            // Only a missing file may be made anew: anything else may hide a link.
            if (errno != ENOENT) return ioError(p, "cannot examine the file", errno);
            target = p;
            if (exists) *exists = false;
            return Status::ok();
        }
        if (!S_ISLNK(st.st_mode)) {
            target = p;
            if (exists) *exists = true;
            if (found) *found = st;
            return Status::ok();
        }
        char buf[4096];
        ssize_t n = fs_->readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return ioError(p, "cannot read the link", n < 0 ? errno : EINVAL);
        std::string link(buf, static_cast<std::size_t>(n));
        p = link.front() == '/' ? link : dirName(p) + "/" + link;
    }
    return ioError(path_, "cannot follow the link", ELOOP);
}

Status Store::makeDirectories(const std::string& dir, const std::string& target) const {
    // Missing directories (a Wine prefix not yet made) are created on the first write.
    std::vector<std::string> made;
    if (Status s = settings::makeDirectories(*fs_, dir, target, &made); !s) return s;
    // A new directory's entry is durable only once its parent is synced; without it a power
    // cut could take the new file away with its directory after the commit returned. The
    // innermost one's own entries are synced after the rename.
    for (const std::string& d : made)
        if (Status s = syncDirectory(*fs_, dirName(d), target, ""); !s) return s;
    return Status::ok();
}

bool Store::removeStaleTemporaries(const std::string& dir, const std::string& base,
                                   time_t now) const {
    // A writer killed between making its temporary file and the rename leaves the file
    // behind, settings and passwords in it. Best effort: nothing here fails the commit.
    std::vector<std::string> names;
    if (fs_->readDirectory(dir.c_str(), names) != 0) return false;
    bool noneLeft = true;
    for (const std::string& name : names)
        if (targetOfTemporary(name, Naming::Unique) == base &&
            removeLeftover(*fs_, dir + "/" + name, now) != Leftover::Gone)
            noneLeft = false;
    return noneLeft;
}

Status Store::replaceable(const std::string& target, const struct stat& st) const {
    if (!S_ISREG(st.st_mode)) return {Code::WriteFailed, target + ": not a regular file"};
    // As the platform's profile writer does: a user who took away the write permission means it,
    // also for root.
    if ((st.st_mode & S_IWUSR) == 0) return {Code::ReadOnly, target + ": the file is read-only"};
    // Nor does a commit replace a file that this user may not write.
    if (fs_->access(target.c_str(), W_OK) != 0) {
        if (errno != EACCES && errno != EPERM && errno != EROFS)
            return ioError(target, "cannot examine the file", errno);
        return ioError(target, "the file may not be written by this user", errno, Code::ReadOnly);
    }
    // Only root can give the new file the old one's owner: anyone else would take the file of
    // another user over.
    if (::geteuid() != 0 && st.st_uid != ::geteuid())
        return {Code::ReadOnly, target + ": the file belongs to another user (uid " +
                                    std::to_string(st.st_uid) +
                                    "); replacing it would take it over"};
    return Status::ok();
}

Status Store::unchanged(const Transaction& t, const std::string& target, bool exists,
                        const struct stat& st, bool& same) const {
    same = false;
    if (!exists || !t.existed_) {
        same = exists == t.existed_;
        return Status::ok();
    }
    // The check before the rename compares the bytes of a young file too, whatever the times
    // say here.
    if (t.base_) {
        same = *t.base_ == FileIdentity::of(st);
        return Status::ok();
    }
    // The file this transaction wrote: the bytes tell.
    if (const int err = holdsBytes(target, st, t.original(), same); err != 0)
        return ioError(target, "cannot read", err);
    return Status::ok();
}

bool Store::statWritten(const std::string& target, struct stat& st) const {
    bool exists = fs_->stat(target.c_str(), &st) == 0;
    for (timespec now = realNow();
         exists && st.st_size == 0 && nanosSince(st.st_mtim, now) < kEmptyWaitNs; now = realNow()) {
        const timespec pause{0, 1'000'000L};
        nanosleep(&pause, nullptr);
        exists = fs_->stat(target.c_str(), &st) == 0;
    }
    return exists;
}

Status Store::writeAside(TemporaryFile& tmp, const std::string& bytes, const struct stat* old,
                         struct stat& made) {
    if (Status s = tmp.create(Naming::Unique); !s) return s;
    if (Status s = tmp.write(bytes); !s) return s;
    // What the new file was made with: only what differs is changed, and each change is one
    // more update of its inode to flush.
    if (fs_->fstat(tmp.fd(), &made) != 0) return tmp.fail("cannot examine the new file", errno);
    // Run as root on a user's file, keep the file the user's, also in a set-group-ID
    // directory. The owner goes first: a change of owner may clear set-ID mode bits.
    bool chowned = false;
    if (old && ::geteuid() == 0 && (made.st_uid != old->st_uid || made.st_gid != old->st_gid)) {
        if (fs_->fchown(tmp.fd(), old->st_uid, old->st_gid) != 0)
            return tmp.fail("cannot keep the file owner", errno);
        chowned = true;
    }
    const mode_t mode = old ? (old->st_mode & 07777) : 0600;
    if ((chowned || (made.st_mode & 07777) != mode) && fs_->fchmod(tmp.fd(), mode) != 0)
        return tmp.fail("cannot set the file mode", errno);
    return tmp.finish();
}

Status Store::standsAsBefore(const Transaction& t, const std::string& target, bool existed,
                             const struct stat& st, bool linked, bool& same) const {
    struct stat now {};
    const bool exists = statWritten(target, now);
    if (!exists && errno != ENOENT) return ioError(target, "cannot examine the file", errno);
    same = exists == existed;
    if (!same || !exists) return Status::ok();
    FileIdentity was = FileIdentity::of(st);
    // The history's link of the file changed its change time, and only that.
    if (linked) was.ctime = now.st_ctim;
    same = FileIdentity::of(now) == was;
    if (!same || settledAt(now.st_mtim, realNow())) return Status::ok();
    if (const int err = holdsBytes(target, now, t.original(), same); err != 0)
        return ioError(target, "cannot read", err);
    return Status::ok();
}

Status Store::commit(Transaction& t, std::string bytes, Transaction::Durable when) {
    std::string target;
    bool exists = false;
    // The look that found the target, a link no more, is the look at the file.
    struct stat st {};
    if (Status s = resolveTarget(target, &exists, &st); !s) return s;
    const std::string dir = dirName(target);
    // Something that stands at the target stands in its directory.
    if (!exists) {
        if (Status s = makeDirectories(dir, target); !s) return s;
        exists = fs_->stat(target.c_str(), &st) == 0;
        // Without the file's mode and owner the new one could not keep them.
        if (!exists && errno != ENOENT) return ioError(target, "cannot examine the file", errno);
    }
    // A refusal leaves everything as it is, the lock file too.
    if (exists)
        if (Status s = replaceable(target, st); !s) return s;
    std::optional<FileIdentity> checked;
    if (exists) checked = FileIdentity::of(st);

    CommitLock lock(*fs_);
    if (Status s = lock.take(target, exists ? &st : nullptr); !s) return s;
    // An earlier commit's flush goes first: its version's last step comes before this
    // commit's look at the history. How it went was the earlier commit's to tell.
    [[maybe_unused]] const Status earlier = flushPending();
    for (int tries = 0; tries < kCommitTries; ++tries) {
        exists = statWritten(target, st);
        if (!exists && errno != ENOENT) return ioError(target, "cannot examine the file", errno);
        if (exists && !(checked && *checked == FileIdentity::of(st))) {
            if (Status s = replaceable(target, st); !s) return s;
            checked = FileIdentity::of(st);
        }
        // What the transaction read is what stands now, or its operations run again on what
        // does: with the lock held, no other commit of PELIRON's changes it from here on.
        bool same = false;
        if (!t.stale_)
            if (Status s = unchanged(t, target, exists, st, same); !s) return s;
        if (!same) {
            if (Status s = t.replay(load(target)); !s) return s;
            bytes = t.document().serialize();
            if (t.existed_ ? bytes == t.original() : bytes.empty()) return Status::ok();
        }
        if (bytes.size() > kMaxFileBytes)
            return {Code::BadValue, path_ + ": the settings file would grow past " +
                                        std::to_string(kMaxFileBytes) + " bytes"};

        TemporaryFile tmp(*fs_, target);
        struct stat made {};
        if (Status s = writeAside(tmp, bytes, exists ? &st : nullptr, made); !s) return s;
        // The file about to be replaced goes into the history; nothing there fails the commit.
        std::optional<History::Kept> kept;
        if (exists && history_) kept = history_->keep(target, st, made.st_ino);
        // A writer that takes no lock (an editor, the profile functions under Wine) may have
        // replaced or rewritten the file since: then the operations run again on its file.
        Status s = standsAsBefore(t, target, exists, st, kept && kept->linked, same);
        if (s && same) s = tmp.putInPlace();
        if (!s || !same) {
            if (history_) history_->settle(kept, History::Outcome::NotReplaced);
            if (!s) return s;
            t.stale_ = true;
            // A writer that writes again and again (a loop of profile calls) leaves no gap as
            // long as a try: later tries wait longer, so that a burst can end.
            const timespec pause{0, std::min(1'000'000L << tries, kLongestPauseNs)};
            nanosleep(&pause, nullptr);
            continue;
        }
        t.written(std::move(bytes));
        if (when == Transaction::Durable::AtTidy) {
            cachedId_.reset();
            pending_ = PendingFlush{dir, target, std::move(kept)};
            return Status::ok();
        }
        return finishCommit(dir, target, kept);
    }
    return {Code::WriteFailed, target + ": the file kept changing while it was saved (" +
                                   std::to_string(kCommitTries) + " tries); nothing was written"};
}

Status Store::finishCommit(const std::string& dir, const std::string& target,
                           std::optional<History::Kept>& kept) {
    cachedId_.reset();
    // A leftover goes once it is a minute old; after a look that found none, every temporary
    // file is younger than a minute until a minute has passed.
    const timespec now = realNow();
    if (dir != cleanDir_ || now.tv_sec < cleanAt_ ||
        now.tv_sec - cleanAt_ >= kStaleTemporarySeconds) {
        cleanDir_.clear();
        if (removeStaleTemporaries(dir, baseName(target), now.tv_sec)) {
            cleanDir_ = dir;
            cleanAt_ = now.tv_sec;
        }
    }
    Status synced = syncDirectory(*fs_, dir, target, "replaced, but ");
    if (history_) {
        history_->settle(kept, synced ? History::Outcome::Durable : History::Outcome::Replaced,
                         tidyDue_ ? History::Tidy::Later : History::Tidy::Now);
        if (tidyDue_ && history_->untidy()) tidyDue_();
    }
    return synced;
}

Status Store::flushPending() {
    if (!pending_) return Status::ok();
    PendingFlush p = std::move(*pending_);
    pending_.reset();
    return finishCommit(p.dir, p.target, p.kept);
}

Status Store::tidy() {
    if (!pending_ && !(history_ && history_->untidy())) return Status::ok();
    std::string target = pending_ ? pending_->target : std::string();
    if (target.empty() && !resolveTarget(target, nullptr, nullptr)) return Status::ok();
    CommitLock lock(*fs_);
    // A flush that cannot go now stays for the next try, or the next commit; only tidying
    // alone is no one's failure.
    if (Status s = lock.take(target); !s) return pending_ ? s : Status::ok();
    Status flushed = flushPending();
    if (history_) history_->tidy();
    return flushed;
}

}  // namespace peliron::settings
