/*
 * Keeps a Unix file system in memory and works out what a power cut could leave of it. A node
 * holds its current state beside the state that is surely on disk: the calls of ModelFileSystem
 * change the first, and fsync copies it to the second. While recording is on, record stores a copy
 * of the whole disk after a step, and statesAfterCut later turns such a copy into the different
 * disks a cut at that point may leave. Calls with a path go through Disk::lookup, calls with a
 * descriptor through fds_.
 */
#include "disk_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <set>

namespace peliron::settings::powercut {

namespace {

// Fixed here instead of taken from the process, so that the modes of new files do not depend on
// where the model runs: 0666 becomes 0644.
constexpr mode_t kUmask = 022;
// Also ends the walk when links lead in a circle: following a 41st link in one lookup gives ELOOP.
constexpr int kMaxLinks = 40;

timespec now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// Empty parts are dropped, so "/a//b/" gives a and b, and "/" gives nothing. "." and ".." are
// kept, as their meaning depends on where the walk stands.
std::deque<std::string> components(std::string_view path) {
    std::deque<std::string> out;
    std::size_t i = 0;
    while (i < path.size()) {
        // When no slash is left, find gives npos; min turns that into the end of the path, so the
        // last part is taken whole and the loop then ends.
        const std::size_t slash = std::min(path.find('/', i), path.size());
        if (slash > i) out.emplace_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

int fail(int err) {
    errno = err;
    return -1;
}

// Keeps the order of first insertion. The callers put the synced value in first, so it stays at
// index 0.
template <class T>
void addOnce(std::vector<T>& v, T x) {
    if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(std::move(x));
}

// The bytes a cut may leave of a file written since its last sync.
std::vector<std::string> dataAfterCut(const Node& n) {
    const std::string& now = n.data;
    const std::string& synced = n.durableData;
    // The loss of everything since the sync is a possible outcome too. If nothing differs, this
    // single entry tells statesAfterCut that the file offers no choice.
    std::vector<std::string> out{synced};
    if (now == synced) return out;
    addOnce(out, now);
    // Lengths where the new bytes may end: at the end of each write, one byte into them,
    // half-way and one byte short of the end.
    const bool appended = now.size() > synced.size() && now.compare(0, synced.size(), synced) == 0;
    // When bytes were only added, the synced start stays in each variant. For synced "ab" and now
    // "abcdef", from is 2 and the ends added below are 3, 4 and 5, giving "abc", "abcd" and
    // "abcde", each also filled up with zeros to six bytes. Otherwise the new bytes count from 0.
    const std::size_t from = appended ? synced.size() : 0;
    std::vector<std::size_t> ends = n.writeEnds;
    ends.push_back(from + 1);
    ends.push_back((from + now.size()) / 2);
    if (now.size() > 0) ends.push_back(now.size() - 1);
    for (std::size_t end : ends) {
        // An end at or past the current size adds nothing new. It can occur because open with
        // O_TRUNC shortens the data and leaves the earlier write ends in place.
        if (end <= from || end >= now.size()) continue;
        // Written blocks over the synced ones: the new bytes up to there, the old after.
        std::string mixed = now.substr(0, end);
        if (end < synced.size()) mixed += synced.substr(end);
        addOnce(out, mixed);
        // The new size reached the disk, the bytes after there did not.
        mixed.resize(now.size(), '\0');
        addOnce(out, mixed);
    }
    // The new size reached the disk, none of the new bytes did.
    std::string zeros = synced.substr(0, std::min(from, synced.size()));
    zeros.resize(now.size(), '\0');
    addOnce(out, zeros);
    return out;
}

}  // namespace

// ---- the disk

Disk::Disk() {
    Node root;
    root.kind = Node::Kind::Directory;
    // The root's metadata counts as synced from the start, so a new disk has nothing that a cut
    // could take away.
    root.meta = root.durableMeta = {0755, ::geteuid(), ::getegid()};
    root.mtime = now();
    nodes_.push_back(std::move(root));
}

namespace {
// Fills in nothing but the error, so callers test err before they look at the other fields.
Lookup nowhere(int err) {
    Lookup l;
    l.err = err;
    return l;
}
}  // namespace

// Has three outcomes. An error sets err. A missing last name is no error: node is empty, and dir
// and name say where an entry could be made. Otherwise node is what was found. There is no current
// directory, so a path without a leading slash also starts at the root.
Lookup Disk::lookup(std::string_view path, bool followLast) const {
    // The nodes from the root down to here. Nodes do not know their parents, so ".." is done by
    // dropping the last one; names is kept in step and is one shorter, as the root has no name.
    std::vector<NodeId> stack{kRoot};
    std::vector<std::string> names;  // of stack[1...]
    auto pathOf = [&](const std::string& last) {
        std::string p;
        for (const std::string& n : names) p += "/" + n;
        if (!last.empty()) p += "/" + last;
        return p.empty() ? std::string("/") : p;
    };
    std::deque<std::string> parts = components(path);
    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        const Node& here = nodes_[stack.back()];
        if (here.kind != Node::Kind::Directory) return nowhere(ENOTDIR);
        if (part == "." || part == "..") {
            // At the root ".." stays where it is.
            if (part == ".." && stack.size() > 1) {
                stack.pop_back();
                names.pop_back();
            }
            continue;
        }
        auto it = here.entries.find(part);
        if (it == here.entries.end()) {
            // After a dangling link this is the directory and name of its target, so an open that
            // creates makes the target and leaves the link in place.
            if (last) return {0, stack.back(), part, std::nullopt, pathOf(part)};
            return nowhere(ENOENT);
        }
        const Node& found = nodes_[it->second];
        if (found.kind == Node::Kind::Symlink && (!last || followLast)) {
            if (++links > kMaxLinks) return nowhere(ELOOP);
            // The link itself was not put on the stack, so a relative target goes on from the
            // directory holding the link. An absolute one starts again at the root.
            if (!found.link.empty() && found.link.front() == '/') {
                stack = {kRoot};
                names.clear();
            }
            std::deque<std::string> target = components(found.link);
            // The target goes before what is left of the path: with l pointing to "a/b", the path
            // "/l/x" goes on as a, b, x. Whether a part is the last is worked out anew in each
            // round.
            parts.insert(parts.begin(), target.begin(), target.end());
            continue;
        }
        if (last) return {0, stack.back(), part, it->second, pathOf(part)};
        stack.push_back(it->second);
        names.push_back(part);
    }
    if (nodes_[stack.back()].kind != Node::Kind::Directory) return nowhere(ENOTDIR);
    // Reached when the path ends without a name of its own, as "/" or "a/.." do. The directory is
    // then its own dir, and the empty name tells rename that there is no entry to move or replace.
    return {0, stack.back(), "", stack.back(), pathOf("")};
}

// Counted from the current entries of all nodes, not stored, so it cannot get out of step. A file
// that was unlinked while open has 0.
std::size_t Disk::linksTo(NodeId id) const {
    if (nodes_[id].kind == Node::Kind::Directory) return 2;
    std::size_t n = 0;
    for (const Node& d : nodes_)
        for (const auto& [name, to] : d.entries) n += to == id;
    return n;
}

// The id is the index in nodes_. Nodes are not erased after an unlink, so ids keep their meaning
// and an open descriptor still reaches its file.
NodeId Disk::add(Node n) {
    nodes_.push_back(std::move(n));
    return nodes_.size() - 1;
}

// Changes the current entry and keeps a history of the values since the directory's last sync; an
// empty value means no such name. If "f" was synced as node 3, is replaced by node 5 and then
// removed, the history is 3, 5, none, and a cut may leave any of them.
void Disk::setEntry(NodeId dir, const std::string& name, std::optional<NodeId> value) {
    Node& d = nodes_[dir];
    auto [it, first] = d.changed.try_emplace(name);
    // On the first change since the sync, the history has to begin with the synced value, or the
    // case where the change is lost would be missing.
    if (first) {
        auto synced = d.durableEntries.find(name);
        it->second.push_back(synced == d.durableEntries.end() ? std::nullopt
                                                              : std::optional(synced->second));
    }
    it->second.push_back(value);
    if (value)
        d.entries[name] = *value;
    else
        d.entries.erase(name);
    d.mtime = now();
}

// Covers this one node. Syncing a file keeps its bytes and metadata but not its name, which is an
// entry of its directory; syncing the directory keeps the names but not the bytes of the files. A
// new file is sure to survive only after both.
void Disk::sync(NodeId id) {
    Node& n = nodes_[id];
    n.durableMeta = n.meta;
    n.durableData = n.data;
    n.writeEnds.clear();
    n.durableEntries = n.entries;
    n.changed.clear();
}

void Disk::syncAll() {
    for (NodeId id = 0; id < nodes_.size(); ++id) sync(id);
}

void Disk::age(time_t seconds) {
    for (Node& n : nodes_) n.mtime.tv_sec -= seconds;
}

// Walks the entries itself instead of calling lookup, so it follows no links, and the parts that
// exist already should be directories. What it makes counts as unsynced until a sync, so a
// starting disk needs syncAll after it.
void Disk::makeDirectories(std::string_view path) {
    NodeId at = kRoot;
    for (const std::string& part : components(path)) {
        auto it = nodes_[at].entries.find(part);
        if (it != nodes_[at].entries.end()) {
            at = it->second;
            continue;
        }
        Node d;
        d.kind = Node::Kind::Directory;
        d.meta = {0755, ::geteuid(), ::getegid()};
        d.mtime = now();
        const NodeId id = add(std::move(d));
        setEntry(at, part, id);
        at = id;
    }
}

// The path needs a slash, as what stands before the last one is made as the folder. An existing
// file is not rewritten: the name gets a new node, so other hard links keep the old bytes. Through
// a link, the target is replaced and not the link.
void Disk::putFile(std::string_view path, std::string_view bytes, mode_t mode) {
    const std::size_t slash = path.rfind('/');
    makeDirectories(path.substr(0, slash));
    const Lookup l = lookup(path, true);
    Node f;
    f.meta = {mode, ::geteuid(), ::getegid()};
    f.data = bytes;
    f.mtime = now();
    setEntry(l.dir, l.name, add(std::move(f)));
}

void Disk::putSymlink(std::string_view path, std::string_view text) {
    const std::size_t slash = path.rfind('/');
    makeDirectories(path.substr(0, slash));
    // The last link is not followed, so an existing link is itself replaced by the new one.
    const Lookup l = lookup(path, false);
    Node s;
    s.kind = Node::Kind::Symlink;
    s.meta = {0777, ::geteuid(), ::getegid()};
    s.link = text;
    s.mtime = now();
    setEntry(l.dir, l.name, add(std::move(s)));
}

// Both names get the same node, so a write through one shows through the other. The existing file
// has to be there: without a node, setEntry would take the new name away instead of setting it.
void Disk::putHardLink(std::string_view existing, std::string_view path) {
    const Lookup from = lookup(existing, false);
    makeDirectories(path.substr(0, path.rfind('/')));
    const Lookup l = lookup(path, false);
    setEntry(l.dir, l.name, from.node);
}

// Gives the current bytes, synced or not. An empty file gives an empty string, which differs from
// the nullopt for a missing path or one that is no file.
std::optional<std::string> Disk::contentAt(std::string_view path) const {
    const Lookup l = lookup(path, true);
    if (l.err || !l.node || nodes_[*l.node].kind != Node::Kind::File) return std::nullopt;
    return nodes_[*l.node].data;
}

std::vector<std::string> Disk::namesIn(std::string_view path) const {
    const Lookup l = lookup(path, true);
    std::vector<std::string> names;
    if (l.err || !l.node || nodes_[*l.node].kind != Node::Kind::Directory) return names;
    for (const auto& [name, id] : nodes_[*l.node].entries) names.push_back(name);
    return names;
}

// The full form is also the key by which statesAfterCut tells disks apart, so it has node ids,
// owners and all bytes. Times are left out: two disks that differ in nothing else count as one.
std::string Disk::describe(bool full) const {
    std::string out;
    std::set<NodeId> seen;
    auto walk = [&](auto& self, NodeId dir, const std::string& at) -> void {
        // After a cut a renamed directory can stand under two names, or even within itself. It is
        // entered once, so the walk ends; its second name is listed without its contents.
        if (!seen.insert(dir).second) return;
        for (const auto& [name, id] : nodes_[dir].entries) {
            const Node& n = nodes_[id];
            const std::string path = at + "/" + name;
            out += path;
            if (full) out += " #" + std::to_string(id);
            char mode[16];
            std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(n.meta.mode));
            out += mode;
            switch (n.kind) {
                case Node::Kind::Directory:
                    out += " dir\n";
                    self(self, id, path);
                    break;
                case Node::Kind::Symlink:
                    out += " -> " + n.link + "\n";
                    break;
                case Node::Kind::File:
                    out += " " + std::to_string(n.data.size()) + " bytes";
                    if (full) {
                        out += " " + std::to_string(n.meta.uid) + ":" + std::to_string(n.meta.gid);
                        out += " " + n.data;
                    } else {
                        out += ": ";
                        for (char c : n.data.substr(0, 24))
                            out += (c >= 0x20 && c < 0x7f) ? c : '.';
                    }
                    out += "\n";
                    break;
            }
        }
    };
    walk(walk, kRoot, "");
    return out;
}

// Tries each combination of the unsynced names, and within it each combination for the files that
// can then be reached. The numbers multiply: two names with two values each and a file with three
// contents and two sets of metadata make up to 4 × 6 = 24 disks before equal ones are dropped.
// Long runs without a sync therefore get costly fast.
std::vector<Disk> Disk::statesAfterCut() const {
    // Every name whose entry was not synced, with the values it may hold.
    struct Choice {
        NodeId dir;
        std::string name;
        std::vector<std::optional<NodeId>> values;
    };
    std::vector<Choice> names;
    for (NodeId id = 0; id < nodes_.size(); ++id)
        for (const auto& [name, history] : nodes_[id].changed) {
            Choice c{id, name, {}};
            // Repeated values fold into one: a file made and removed again has the history none,
            // 5, none and leaves two choices. A name put back to its synced value leaves one, and
            // is not varied.
            for (const auto& v : history) addOnce(c.values, v);
            if (c.values.size() > 1) names.push_back(std::move(c));
        }

    std::vector<Disk> out;
    std::set<std::string> seen;
    // Counts through every combination, the first choice fastest.
    auto next = [](std::vector<std::size_t>& pick, auto size) {
        for (std::size_t i = 0; i < pick.size(); ++i) {
            if (++pick[i] < size(i)) return true;
            pick[i] = 0;
        }
        return false;
    };
    std::vector<std::size_t> namePick(names.size(), 0);
    do {
        Disk entries = *this;
        // Starts from the synced names alone; the chosen values of the changed ones are then laid
        // over them.
        for (Node& n : entries.nodes_) n.entries = n.durableEntries;
        for (std::size_t i = 0; i < names.size(); ++i) {
            Node& d = entries.nodes_[names[i].dir];
            if (const auto& v = names[i].values[namePick[i]])
                d.entries[names[i].name] = *v;
            else
                d.entries.erase(names[i].name);
        }
        // The files reachable in this state whose bytes or metadata were not synced.
        struct Variants {
            NodeId id;
            std::vector<std::string> data;
            std::vector<Meta> meta;
        };
        std::vector<Variants> files;
        std::set<NodeId> reached;
        // Runs anew for each choice of names, as that decides which files exist. Files that no
        // name leads to would only multiply equal disks. The reached set keeps a file with two
        // hard links from being varied twice.
        auto reach = [&](auto& self, NodeId dir) -> void {
            if (!reached.insert(dir).second) return;
            for (const auto& [name, id] : entries.nodes_[dir].entries) {
                const Node& n = entries.nodes_[id];
                if (n.kind == Node::Kind::Directory) self(self, id);
                if (n.kind != Node::Kind::File || !reached.insert(id).second) continue;
                std::vector<Meta> meta{n.durableMeta};
                addOnce(meta, n.meta);
                std::vector<std::string> data = dataAfterCut(n);
                if (data.size() > 1 || meta.size() > 1) files.push_back({id, data, meta});
            }
        };
        reach(reach, kRoot);
        // Each file: its bytes choice times its metadata choice.
        std::vector<std::size_t> filePick(files.size(), 0);
        auto fileChoices = [&](std::size_t i) {
            return files[i].data.size() * files[i].meta.size();
        };
        do {
            Disk state = entries;
            for (std::size_t i = 0; i < files.size(); ++i) {
                Node& f = state.nodes_[files[i].id];
                // One number holds both choices. With three contents and two sets of metadata,
                // pick 4 means content 4 % 3 = 1 and metadata 4 / 3 = 1.
                f.data = files[i].data[filePick[i] % files[i].data.size()];
                f.meta = files[i].meta[filePick[i] / files[i].data.size()];
            }
            // After the cut, what is there is what the disk holds. With nothing left pending, the
            // returned disk can be worked on and cut again.
            state.syncAll();
            if (seen.insert(state.describe(true)).second) out.push_back(std::move(state));
        } while (next(filePick, fileChoices));
    } while (next(namePick, [&](std::size_t i) { return names[i].values.size(); }));
    return out;
}

// ---- the system calls on the disk

void ModelFileSystem::startRecording() {
    // The state before the first call is a cut of its own, so a list of cuts begins with the
    // untouched disk.
    cuts_ = {{"nothing, before the first call", disk_}};
    recording_ = true;
}

std::vector<Cut> ModelFileSystem::stopRecording() {
    recording_ = false;
    return std::move(cuts_);
}

// Copies the whole disk, so it has to be called after the change it names. Later calls do not
// alter the copies already taken.
void ModelFileSystem::record(std::string what) {
    if (recording_) cuts_.push_back({std::move(what), disk_});
}

ModelFileSystem::Open* ModelFileSystem::opened(int fd) {
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : &it->second;
}

// Writes the chosen name into the caller's buffer. In "/d/fXXXXXX.tmp" with a suffix of 4, the
// length is 14 and the six places begin at 14 - 4 - 6 = 4.
int ModelFileSystem::createTemporary(char* pathTemplate, int suffixLength, int flags) {
    // As mkostemps: six letters or digits before the suffix, a new file made exclusively.
    static constexpr std::string_view kChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::size_t length = std::strlen(pathTemplate);
    // The test for a negative length comes first, as the cast would turn it into a huge number.
    if (suffixLength < 0 || length < static_cast<std::size_t>(suffixLength) + 6)
        return fail(EINVAL);
    char* x = pathTemplate + length - static_cast<std::size_t>(suffixLength) - 6;
    if (std::string_view(x, 6) != "XXXXXX") return fail(EINVAL);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (int i = 0; i < 6; ++i) x[i] = kChars[random() % kChars.size()];
        const int fd = open(pathTemplate, O_RDWR | O_CREAT | O_EXCL | flags, 0600);
        // A name already taken is the one error that another name can cure; others go back to the
        // caller at once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return fail(EEXIST);
}

int ModelFileSystem::open(const char* path, int flags, mode_t mode) {
    const bool create = flags & O_CREAT, exclusive = flags & O_EXCL;
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    // With O_CREAT and O_EXCL a link as the last part is not followed, so even a dangling one
    // counts as existing and gives EEXIST. With O_NOFOLLOW the link itself is found, and is
    // refused with ELOOP below.
    const Lookup l = disk_.lookup(path, !(create && exclusive) && !(flags & O_NOFOLLOW));
    if (l.err) return fail(l.err);
    NodeId id;
    if (l.node) {
        if (create && exclusive) return fail(EEXIST);
        Node& n = disk_.node(*l.node);
        if (n.kind == Node::Kind::Symlink) return fail(ELOOP);
        if (n.kind == Node::Kind::Directory && writing) return fail(EISDIR);
        if ((flags & O_DIRECTORY) && n.kind != Node::Kind::Directory) return fail(ENOTDIR);
        id = *l.node;
        // The synced bytes are not touched, so until the next fsync a cut can bring the old
        // content back. A file that is already empty does not change and gives no cut.
        if ((flags & O_TRUNC) && writing && !n.data.empty()) {
            n.data.clear();
            n.mtime = now();
            record(std::string("open(O_TRUNC) of ") + path);
        }
    } else {
        if (!create) return fail(ENOENT);
        if (l.name.empty()) return fail(EISDIR);
        Node f;
        // Made with its mode and owner as one step with its entry: they come with it.
        f.meta = f.durableMeta = {mode & 07777 & ~kUmask, ::geteuid(), ::getegid()};
        f.mtime = now();
        id = disk_.add(std::move(f));
        disk_.setEntry(l.dir, l.name, id);
        record(std::string("create ") + path);
    }
    // The flags are kept because write looks at them for its right to write and for O_APPEND.
    // Numbers go up and are not used again, so a closed descriptor gives EBADF instead of reaching
    // another file.
    fds_[nextFd_] = {id, flags};
    return nextFd_++;
}

ssize_t ModelFileSystem::read(int fd, void* buf, std::size_t n) {
    Open* o = opened(fd);
    if (!o) return fail(EBADF);
    const Node& f = disk_.node(o->node);
    if (f.kind == Node::Kind::Directory) return fail(EISDIR);
    // Also keeps the subtraction below from wrapping round: the offset can lie past the end if the
    // file was truncated through another descriptor.
    if (o->offset >= f.data.size()) return 0;
    const std::size_t k = std::min(n, f.data.size() - o->offset);
    std::memcpy(buf, f.data.data() + o->offset, k);
    o->offset += k;
    return static_cast<ssize_t>(k);
}

ssize_t ModelFileSystem::write(int fd, const void* buf, std::size_t n) {
    Open* o = opened(fd);
    if (!o || (o->flags & O_ACCMODE) == O_RDONLY) return fail(EBADF);
    Node& f = disk_.node(o->node);
    if (o->flags & O_APPEND) o->offset = f.data.size();
    // One call takes at most maxWrite_ bytes, so a caller has to loop over short writes, and each
    // piece becomes a cut of its own.
    const std::size_t k = std::min(n, maxWrite_);
    // If the offset lies past the end, the gap is filled with zeros, as in a sparse file.
    if (f.data.size() < o->offset + k) f.data.resize(o->offset + k, '\0');
    f.data.replace(o->offset, k, static_cast<const char*>(buf), k);
    o->offset += k;
    // dataAfterCut uses these ends as places where the new bytes may stop; a sync clears them.
    f.writeEnds.push_back(o->offset);
    f.mtime = now();
    record("write of " + std::to_string(k) + " bytes, to " + std::to_string(o->offset));
    return static_cast<ssize_t>(k);
}

int ModelFileSystem::fsync(int fd) {
    Open* o = opened(fd);
    if (!o) return fail(EBADF);
    disk_.sync(o->node);
    record(disk_.node(o->node).kind == Node::Kind::Directory ? "fsync of a directory"
                                                             : "fsync of a file");
    return 0;
}

// Syncs nothing and gives no cut: what was written stays as uncertain as before.
int ModelFileSystem::close(int fd) {
    return fds_.erase(fd) ? 0 : fail(EBADF);
}

int ModelFileSystem::fchmod(int fd, mode_t mode) {
    Open* o = opened(fd);
    if (!o) return fail(EBADF);
    // Changes the current mode alone. Until the file is synced, a cut may leave the old mode or
    // the new one, whatever it leaves of the bytes.
    disk_.node(o->node).meta.mode = mode & 07777;
    record("fchmod");
    return 0;
}

int ModelFileSystem::fchown(int fd, uid_t uid, gid_t gid) {
    Open* o = opened(fd);
    if (!o) return fail(EBADF);
    Meta& m = disk_.node(o->node).meta;
    // An id of -1 means that this one stays as it is, as chown has it.
    if (uid != static_cast<uid_t>(-1)) m.uid = uid;
    if (gid != static_cast<gid_t>(-1)) m.gid = gid;
    record("fchown");
    return 0;
}

int ModelFileSystem::rename(const char* from, const char* to) {
    const Lookup a = disk_.lookup(from, false);
    if (a.err) return fail(a.err);
    if (!a.node) return fail(ENOENT);
    const Lookup b = disk_.lookup(to, false);
    if (b.err) return fail(b.err);
    if (a.name.empty() || b.name.empty()) return fail(EBUSY);
    // Two hard links to one file: POSIX has rename succeed and do nothing, so both names remain.
    if (b.node == a.node) return 0;
    const bool fromDir = disk_.node(*a.node).kind == Node::Kind::Directory;
    if (b.node) {
        const Node& over = disk_.node(*b.node);
        const bool toDir = over.kind == Node::Kind::Directory;
        if (toDir && !fromDir) return fail(EISDIR);
        if (!toDir && fromDir) return fail(ENOTDIR);
        if (toDir && !over.entries.empty()) return fail(ENOTEMPTY);
    }
    // These are two separate changes of entries, each of which a cut may keep or lose. Until the
    // directories are synced, the file may be found under both names, the old one, the new one or
    // neither. The single record after both means that no cut falls between them.
    disk_.setEntry(b.dir, b.name, *a.node);
    disk_.setEntry(a.dir, a.name, std::nullopt);
    record(std::string("rename ") + from + " to " + to);
    return 0;
}

int ModelFileSystem::unlink(const char* path) {
    const Lookup l = disk_.lookup(path, false);
    if (l.err) return fail(l.err);
    if (!l.node) return fail(ENOENT);
    if (disk_.node(*l.node).kind == Node::Kind::Directory) return fail(EISDIR);
    // Takes the name away and not the node, so open descriptors can still read and write it. Until
    // the directory is synced, a cut may bring the name back.
    disk_.setEntry(l.dir, l.name, std::nullopt);
    record(std::string("unlink ") + path);
    return 0;
}

int ModelFileSystem::mkdir(const char* path, mode_t mode) {
    const Lookup l = disk_.lookup(path, false);
    if (l.err) return fail(l.err);
    if (l.node) return fail(EEXIST);
    Node d;
    d.kind = Node::Kind::Directory;
    // The metadata counts as synced from the start, as for a new file in open: if the name
    // survives a cut, the directory has its mode and owner.
    d.meta = d.durableMeta = {mode & 07777 & ~kUmask, ::geteuid(), ::getegid()};
    d.mtime = now();
    disk_.setEntry(l.dir, l.name, disk_.add(std::move(d)));
    record(std::string("mkdir ") + path);
    return 0;
}

int ModelFileSystem::statNode(const Lookup& l, struct stat* st) {
    if (l.err) return fail(l.err);
    if (!l.node) return fail(ENOENT);
    return statId(*l.node, st);
}

int ModelFileSystem::statId(NodeId id, struct stat* st) {
    const Node& n = disk_.node(id);
    *st = {};
    st->st_dev = 1;
    // Taken from the node, so hard links show the same number and a new file put over an old name
    // shows another. The 1 is added so that node 0 does not give inode 0.
    st->st_ino = id + 1;
    st->st_nlink = disk_.linksTo(id);
    st->st_mode = n.meta.mode | (n.kind == Node::Kind::Directory ? S_IFDIR
                                 : n.kind == Node::Kind::Symlink ? S_IFLNK
                                                                 : S_IFREG);
    st->st_uid = n.meta.uid;
    st->st_gid = n.meta.gid;
    st->st_size = static_cast<off_t>(n.kind == Node::Kind::Symlink ? n.link.size() : n.data.size());
    st->st_mtim = st->st_ctim = st->st_atim = n.mtime;
    return 0;
}

int ModelFileSystem::stat(const char* path, struct stat* st) {
    return statNode(disk_.lookup(path, true), st);
}

int ModelFileSystem::lstat(const char* path, struct stat* st) {
    return statNode(disk_.lookup(path, false), st);
}

// As the system call does, it writes no zero byte at the end and cuts a long target to n without
// an error, so the caller has to use the returned length.
ssize_t ModelFileSystem::readlink(const char* path, char* buf, std::size_t n) {
    const Lookup l = disk_.lookup(path, false);
    if (l.err) return fail(l.err);
    if (!l.node) return fail(ENOENT);
    const Node& s = disk_.node(*l.node);
    if (s.kind != Node::Kind::Symlink) return fail(EINVAL);
    const std::size_t k = std::min(n, s.link.size());
    std::memcpy(buf, s.link.data(), k);
    return static_cast<ssize_t>(k);
}

int ModelFileSystem::link(const char* from, const char* to) {
    // A link as the source is not followed: the new name becomes a second name of the link itself.
    const Lookup a = disk_.lookup(from, false);
    if (a.err) return fail(a.err);
    if (!a.node) return fail(ENOENT);
    if (disk_.node(*a.node).kind == Node::Kind::Directory) return fail(EPERM);
    const Lookup b = disk_.lookup(to, false);
    if (b.err) return fail(b.err);
    if (b.node) return fail(EEXIST);
    disk_.setEntry(b.dir, b.name, *a.node);
    record(std::string("link ") + from + " to " + to);
    return 0;
}

int ModelFileSystem::chmod(const char* path, mode_t mode) {
    const Lookup l = disk_.lookup(path, true);
    if (l.err) return fail(l.err);
    if (!l.node) return fail(ENOENT);
    disk_.node(*l.node).meta.mode = mode & 07777;
    record(std::string("chmod ") + path);
    return 0;
}

int ModelFileSystem::futimens(int fd, const timespec times[2]) {
    Open* o = opened(fd);
    if (!o) return fail(EBADF);
    // Times are not part of what a cut keeps or drops here.
    const timespec t = times ? times[1] : now();
    if (t.tv_nsec == UTIME_NOW)
        disk_.node(o->node).mtime = now();
    else if (t.tv_nsec != UTIME_OMIT)
        disk_.node(o->node).mtime = t;
    return 0;
}

int ModelFileSystem::fstat(int fd, struct stat* st) {
    Open* o = opened(fd);
    if (!o) return fail(EBADF);
    return statId(o->node, st);
}

// Succeeds on each open descriptor and keeps no lock, so two holders of one file do not shut each
// other out.
int ModelFileSystem::flock(int fd, int) {
    return opened(fd) ? 0 : fail(EBADF);
}

int ModelFileSystem::access(const char* path, int mode) {
    const Lookup l = disk_.lookup(path, true);
    if (l.err) return fail(l.err);
    if (!l.node) return fail(ENOENT);
    if (::geteuid() == 0 || mode == F_OK) return 0;
    const Meta& m = disk_.node(*l.node).meta;
    // One class alone decides, even if another would grant more. With mode 0640 and a matching
    // group but another owner, the shift is 3 and granted is 4: reading is allowed, writing gives
    // EACCES.
    const int shift = m.uid == ::geteuid() ? 6 : m.gid == ::getegid() ? 3 : 0;
    const int granted = (m.mode >> shift) & 7;
    return (granted & mode) == mode ? 0 : fail(EACCES);
}

int ModelFileSystem::realPath(const char* path, std::string& out) {
    const Lookup l = disk_.lookup(path, true);
    if (l.err) return fail(l.err);
    // The lookup gives a canonical path for a missing last name too, but realPath wants the file
    // to exist.
    if (!l.node) return fail(ENOENT);
    out = l.canonical;
    return 0;
}

int ModelFileSystem::readDirectory(const char* path, std::vector<std::string>& names) {
    const Lookup l = disk_.lookup(path, true);
    if (l.err) return fail(l.err);
    if (!l.node) return fail(ENOENT);
    const Node& d = disk_.node(*l.node);
    if (d.kind != Node::Kind::Directory) return fail(ENOTDIR);
    // Adds to names without clearing it, so the caller passes an empty list. No "." or ".." is put
    // in, unlike with readdir.
    for (const auto& [name, id] : d.entries) names.push_back(name);
    return 0;
}

}  // namespace peliron::settings::powercut
