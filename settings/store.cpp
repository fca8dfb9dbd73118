#include "store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>

#include "codepage.h"
#include "paths.h"
#include "tempfile.h"

namespace peliron::settings {

// ---- reads

std::optional<Value> Reader::lookup(std::string_view section, std::string_view key) const {
    const Document& doc = document();
    if (!doc.utf8()) {
        auto v = doc.find(section, key);
        if (!v) return std::nullopt;
        return Value{std::string(*v), true, std::string(*v)};
    }
    auto s = cp932ToUtf8(section);
    auto k = cp932ToUtf8(key);
    if (!s || !k) return std::nullopt;
    auto v = doc.find(*s, *k);
    if (!v) return std::nullopt;
    if (auto exact = utf8ToCp932(*v)) return Value{std::move(*exact), true, std::string(*v)};
    return Value{utf8ToCp932Lossy(*v), false, std::string(*v)};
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

Transaction::Transaction(Store& store, Document doc, bool existed, Status loadError)
    : store_(&store), doc_(std::move(doc)), existed_(existed), error_(std::move(loadError)) {}

std::string_view Transaction::original() const {
    return original_ ? std::string_view(*original_) : doc_.original();
}

Status Transaction::refuse(Status s) {
    if (error_.isOk()) error_ = s;
    return s;
}

bool Transaction::toFile(std::string_view cp932, std::string& buffer,
                         std::string_view& text) const {
    if (!doc_.utf8()) {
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
    if (Status s = checkValue(value, !doc_.utf8()); !s) return refuse(s);
    // Written back as it was shown, a value that code page 932 cannot carry stays as it is
    // (only a UTF-8 file can hold one).
    if (doc_.utf8())
        if (auto shown = lookup(section, key); shown && !shown->whole && shown->text == value)
            return Status::ok();
    std::string sb, kb, vb;
    std::string_view s, k, v;
    if (!toFile(section, sb, s) || !toFile(key, kb, k) || !toFile(value, vb, v))
        return refuse({Code::BadText, "the text is not valid code page 932"});
    if (!doc_.set(s, k, v))
        return refuse({Code::BadValue, store_->path() + ": the settings file would grow past " +
                                           std::to_string(Store::kMaxFileBytes) + " bytes"});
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
    doc_.removeSection(s);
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
    doc_.removeKey(s, k);
    return Status::ok();
}

Status Transaction::replaceAll(std::string_view bytes) {
    if (!error_.isOk()) return error_;
    // The document held the bytes the commit compares with.
    if (!original_) original_ = std::string(doc_.original());
    doc_ = Document::parse(bytes);
    return Status::ok();
}

Status Transaction::commit() {
    if (!error_.isOk()) return error_;
    std::string bytes = doc_.serialize();
    if (existed_ ? bytes == original() : bytes.empty()) return Status::ok();
    // A file the store would refuse to read must never be written.
    if (bytes.size() > Store::kMaxFileBytes)
        return {Code::BadValue, store_->path() + ": the settings file would grow past " +
                                    std::to_string(Store::kMaxFileBytes) + " bytes"};
    Status s = store_->commitBytes(bytes);
    if (!s) return s;
    original_ = std::move(bytes);
    existed_ = true;
    return s;
}

// ---- the store

Store::Store(std::string path, FileSystem& fs)
    : path_(std::move(path)), fs_(&fs), history_(std::in_place, History::defaultRoot(), fs) {}

bool Store::Identity::operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
}

Store::Loaded Store::load() const {
    Loaded out;
    struct stat st {};
    if (fs_->stat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            out.error = {Code::ReadFailed, path_ + ": cannot read: " + std::strerror(errno)};
        return out;
    }
    std::string bytes;
    if (Status s = readFile(st, bytes); !s) {
        out.error = std::move(s);
        return out;
    }
    out.existed = true;
    out.doc = Document::parse(std::move(bytes));
    return out;
}

Status Store::readFile(const struct stat& st, std::string& bytes) const {
    if (!S_ISREG(st.st_mode)) return {Code::ReadFailed, path_ + ": not a regular file"};
    const Status tooLarge{Code::ReadFailed,
                          path_ + ": the file is too large to be a settings file"};
    if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) return tooLarge;
    int fd = fs_->open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return {Code::ReadFailed, path_ + ": cannot read: " + std::strerror(errno)};
    // Straight into the buffer that the document keeps.
    const int err = readWhole(*fs_, fd, bytes, kMaxFileBytes, static_cast<std::size_t>(st.st_size));
    fs_->close(fd);
    if (err == EFBIG) return tooLarge;
    if (err != 0) return {Code::ReadFailed, path_ + ": cannot read: " + std::strerror(err)};
    return Status::ok();
}

bool Store::holdsCachedBytes(const struct stat& st) const {
    // Reads what the file holds now and compares it with the cached parse's bytes, piece by
    // piece, so that a file just written costs a read and a compare, not a parse.
    const std::string_view cached = cache_->original();
    if (static_cast<std::size_t>(st.st_size) != cached.size()) return false;
    int fd = fs_->open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    char buf[65536];
    std::size_t done = 0;
    bool differs = false;
    // A file larger than the cached bytes fails the read; one that grew meanwhile has another
    // size at the next read.
    const int err = readToEnd(
        *fs_, fd, cached.size(), cached.size(), [&](std::size_t) { return std::span<char>(buf); },
        [&](std::string_view piece) {
            differs = piece != cached.substr(done, piece.size());
            done += piece.size();
            return !differs;
        });
    fs_->close(fd);
    return err == 0 && !differs && done == cached.size();
}

void Store::refresh() const {
    struct stat st {};
    if (fs_->stat(path_.c_str(), &st) != 0) {
        cache_ = std::make_shared<const Document>();
        cachedId_.reset();
        return;
    }
    Identity id{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (cachedId_ && *cachedId_ == id && settled_) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Within 2 s of a change the times may not tell two versions apart: a file written in
    // place within one tick keeps them. Bytes read once it is older than that can only
    // change with its identity.
    const bool settled = now.tv_sec - st.st_mtim.tv_sec > 2;
    if (cachedId_ && *cachedId_ == id && holdsCachedBytes(st)) {
        settled_ = settled;
        return;
    }
    Loaded l = load();
    cache_ = std::make_shared<const Document>(std::move(l.doc));
    if (l.error.isOk() && l.existed) {
        cachedId_ = id;
        settled_ = settled;
    } else {
        cachedId_.reset();
    }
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
    return load().error;
}

Transaction Store::transaction() {
    Loaded l = load();
    return Transaction(*this, std::move(l.doc), l.existed, std::move(l.error));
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

Status Store::resolveTarget(std::string& target, bool* exists) const {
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

Status Store::commitBytes(const std::string& bytes) {
    std::string target;
    bool standing = false;
    if (Status s = resolveTarget(target, &standing); !s) return s;
    const std::string dir = dirName(target);
    // Something that stands at the target stands in its directory.
    if (!standing)
        if (Status s = makeDirectories(dir, target); !s) return s;

    struct stat st {};
    const bool exists = fs_->stat(target.c_str(), &st) == 0;
    // Without the file's mode and owner the new one could not keep them.
    if (!exists && errno != ENOENT) return ioError(target, "cannot examine the file", errno);
    if (exists && !S_ISREG(st.st_mode)) return {Code::WriteFailed, target + ": not a regular file"};
    // As the platform's profile writer does: a user who took away the write permission means it.
    if (exists && (st.st_mode & S_IWUSR) == 0)
        return {Code::ReadOnly, target + ": the file is read-only"};
    const mode_t mode = exists ? (st.st_mode & 07777) : 0600;

    TemporaryFile tmp(*fs_, target);
    if (Status s = tmp.create(Naming::Unique); !s) return s;
    if (Status s = tmp.write(bytes); !s) return s;
    // Run as root on a user's file, keep the file the user's, also in a set-group-ID
    // directory. The owner goes first: a change of owner may clear set-ID mode bits.
    if (exists && ::geteuid() == 0 && fs_->fchown(tmp.fd(), st.st_uid, st.st_gid) != 0)
        return tmp.fail("cannot keep the file owner", errno);
    if (fs_->fchmod(tmp.fd(), mode) != 0) return tmp.fail("cannot set the file mode", errno);
    if (Status s = tmp.finish(); !s) return s;
    // The file about to be replaced goes into the history; nothing there fails the commit.
    std::optional<History::Kept> kept;
    if (exists && history_) kept = history_->keep(target, st, tmp.path());
    if (Status s = tmp.putInPlace(); !s) {
        if (history_) history_->settle(kept, History::Outcome::NotReplaced);
        return s;
    }

    cachedId_.reset();
    // A leftover goes once it is a minute old; after a look that found none, every temporary
    // file is younger than a minute until a minute has passed.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (dir != cleanDir_ || now.tv_sec < cleanAt_ ||
        now.tv_sec - cleanAt_ >= kStaleTemporarySeconds) {
        cleanDir_.clear();
        if (removeStaleTemporaries(dir, baseName(target), now.tv_sec)) {
            cleanDir_ = dir;
            cleanAt_ = now.tv_sec;
        }
    }
    Status synced = syncDirectory(*fs_, dir, target, "replaced, but ");
    if (history_)
        history_->settle(kept, synced ? History::Outcome::Durable : History::Outcome::Replaced);
    return synced;
}

}  // namespace peliron::settings
