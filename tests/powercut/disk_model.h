// An in-memory disk behind the store's file system seam that knows what a power cut may keep.
// It records the disk after every call that changes it, and builds from each record every
// state the disk may hold after a cut there, taking as durable only what was synced:
// - fsync of a file makes its bytes, mode and owner durable; until then a cut keeps the synced
//   bytes, the whole new bytes, the new bytes cut short at the end of each write and at a few
//   other lengths, or the new length with zeros from one of those lengths on (the size
//   reached the disk, the data did not);
// - fsync of a directory makes its entries durable; until then every name changed in it since
//   (by a create, mkdir, rename, link or unlink) may hold any value it had since the last sync,
//   independently of the other names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/store.h"

namespace peliron::settings::powercut {

using NodeId = std::size_t;
constexpr NodeId kRoot = 0;

struct Meta {
    mode_t mode = 0;  // permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const Meta&) const = default;
};

struct Node {
    enum class Kind { File, Directory, Symlink };
    Kind kind = Kind::File;
    Meta meta, durableMeta;
    timespec mtime{};
    // A file: its bytes now and as last synced, and where each write since then ended.
    std::string data, durableData;
    std::vector<std::size_t> writeEnds;
    // A directory: its entries now and as last synced, and for every name changed since then
    // each value it held, the synced one first (nullopt: no entry).
    std::map<std::string, NodeId> entries, durableEntries;
    std::map<std::string, std::vector<std::optional<NodeId>>> changed;
    // A symbolic link: its text.
    std::string link;
};

// Where a path leads.
struct Lookup {
    int err = 0;                 // 0, or why the path leads nowhere
    NodeId dir = kRoot;          // the directory that holds, or would hold, the last name
    std::string name;            // the last name; empty for the root
    std::optional<NodeId> node;  // what the last name stands for, if anything
    std::string canonical;       // the path of the last name, links, "." and ".." resolved
};

class Disk {
  public:
    // A disk holding only the root directory, mode 0755, synced.
    Disk();

    Lookup lookup(std::string_view path, bool followLast) const;
    Node& node(NodeId id) { return nodes_[id]; }
    const Node& node(NodeId id) const { return nodes_[id]; }
    NodeId add(Node n);
    // How many names the node has (a directory: 2).
    std::size_t linksTo(NodeId id) const;
    // Gives the name in the directory a new value, remembering it for the cut states.
    void setEntry(NodeId dir, const std::string& name, std::optional<NodeId> value);
    // What fsync of the node makes durable.
    void sync(NodeId id);
    // Everything as it stands now is durable, as after a cut and a new start.
    void syncAll();
    // Every file and directory is that much older, as when the next start comes later.
    void age(time_t seconds);

    // Building a disk in a test: the directories on the way are made (0755), synced or not
    // is up to a later syncAll().
    void makeDirectories(std::string_view path);
    void putFile(std::string_view path, std::string_view bytes, mode_t mode);
    void putSymlink(std::string_view path, std::string_view text);
    // A second name for the file at `existing`.
    void putHardLink(std::string_view existing, std::string_view path);

    // The bytes of the regular file the path leads to (links followed), or nullopt.
    std::optional<std::string> contentAt(std::string_view path) const;
    // The names in the directory at the path, or none.
    std::vector<std::string> namesIn(std::string_view path) const;
    // Every path from the root with its kind, size, mode and the start of its bytes: for
    // failure messages. With bytes, the whole bytes and node numbers: a key of the state.
    std::string describe(bool full = false) const;

    // Every distinct state, all of it durable, that a cut now may leave.
    std::vector<Disk> statesAfterCut() const;

  private:
    std::vector<Node> nodes_;  // by id; ids are never reused
};

// One point where the power may go: the disk just after the call named.
struct Cut {
    std::string after;
    Disk disk;
};

// The store's system calls on a Disk. While recording, every call that changes the disk
// leaves a Cut.
class ModelFileSystem : public FileSystem {
  public:
    explicit ModelFileSystem(Disk disk = Disk()) : disk_(std::move(disk)) {}
    Disk& disk() { return disk_; }

    // Writes take at most this many bytes per call, as a real write may.
    void limitWrites(std::size_t n) { maxWrite_ = n; }

    // The first cut is the disk before the first call.
    void startRecording();
    std::vector<Cut> stopRecording();

    int open(const char* path, int flags, mode_t mode) override;
    int createTemporary(char* pathTemplate, int suffixLength, int flags) override;
    ssize_t read(int fd, void* buf, std::size_t n) override;
    ssize_t write(int fd, const void* buf, std::size_t n) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int fchmod(int fd, mode_t mode) override;
    int fchown(int fd, uid_t uid, gid_t gid) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int mkdir(const char* path, mode_t mode) override;
    int stat(const char* path, struct stat* st) override;
    int lstat(const char* path, struct stat* st) override;
    ssize_t readlink(const char* path, char* buf, std::size_t n) override;
    int readDirectory(const char* path, std::vector<std::string>& names) override;
    int link(const char* from, const char* to) override;
    int chmod(const char* path, mode_t mode) override;
    int futimens(int fd, const timespec times[2]) override;
    int fstat(int fd, struct stat* st) override;
    // One process on the disk: a lock is always had at once.
    int flock(int fd, int operation) override;
    int access(const char* path, int mode) override;
    int realPath(const char* path, std::string& out) override;

  private:
    struct Open {
        NodeId node;
        int flags;
        std::size_t offset = 0;
    };
    void record(std::string what);
    Open* opened(int fd);
    int statNode(const Lookup& l, struct stat* st);
    int statId(NodeId id, struct stat* st);

    Disk disk_;
    std::map<int, Open> fds_;
    int nextFd_ = 100;
    std::size_t maxWrite_ = std::numeric_limits<std::size_t>::max();
    bool recording_ = false;
    std::vector<Cut> cuts_;
};

}  // namespace peliron::settings::powercut
