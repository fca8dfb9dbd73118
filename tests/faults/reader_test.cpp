// A reader in a tight loop, as 秀Term's macro reads the file, never sees half a commit: over
// 10,000 commits every read is one of the complete contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "faults_support.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/store.h"

namespace peliron::settings::faults {
namespace {

using testing::escaped;

// What a reader sees depends on the rename alone, not on the flushes, which only matter when
// the machine goes down; without them 10,000 commits take a second or two.
class NoFlushFileSystem : public FileSystem {
  public:
    int fsync(int) override { return 0; }
};

// Three contents of very different sizes, each with its own Prompt.
struct Variant {
    int prompt;
    std::vector<std::string> nets;
};

std::vector<Variant> variants() {
    std::vector<Variant> v = {{1, {"a"}}, {2, {}}, {3, {}}};
    for (int i = 1; i <= 30; ++i)
        v[1].nets.push_back("\x83\x6C\x83\x62\x83\x67" + std::to_string(i));
    for (int i = 1; i <= kMaxNets; ++i)
        v[2].nets.push_back(std::string(45, 'x') + std::to_string(i));
    return v;
}

Status commit(Store& store, const Variant& v) {
    Transaction e = store.transaction();
    if (Status s = e.writeInt("PELIRON", "Prompt", v.prompt); !s) return s;
    if (Status s = rewriteNetList(e, v.nets); !s) return s;
    return e.commit();
}

// A file in a directory of its own, written without flushes, and the three contents. The
// writers' history is capped small: ten thousand commits within seconds would otherwise keep
// ten thousand versions, all of the last week.
class ConcurrentReaderTest : public ::testing::Test {
  protected:
    Store writer() {
        Store store(path_, fs_);
        store.setHistory(History(History::defaultRoot(), fs_, Keeping{.maxBytes = 64 << 10}));
        return store;
    }

    testing::TempDir dir_;
    const std::string path_ = dir_ / "PELIRON.INI";
    const std::vector<Variant> variants_ = variants();
    NoFlushFileSystem fs_;
};

TEST_F(ConcurrentReaderTest, NeverSeesATornFileOverTenThousandCommits) {
    constexpr int kCommits = 10000;
    std::vector<std::string> contents;
    {
        Store store = writer();
        for (const Variant& v : variants_) {
            ASSERT_TRUE(commit(store, v));
            contents.push_back(*testing::readFile(path_));
        }
    }

    std::atomic<bool> done{false}, bad{false};
    std::atomic<long> rawReads{0}, storeReads{0};
    std::string torn;
    std::string storeProblem;

    // Raw reads of the whole file, parsed as the store parses.
    std::thread raw([&] {
        while (!done.load()) {
            const auto bytes = testing::readFile(path_);
            if (!bytes) {
                torn = "<missing>";
                bad = true;
                return;
            }
            if (std::find(contents.begin(), contents.end(), *bytes) == contents.end()) {
                torn = *bytes;
                bad = true;
                return;
            }
            const Document doc = Document::parse(*bytes);
            if (doc.serialize() != *bytes || !doc.find("PELIRON", "Prompt")) {
                torn = "parse: " + *bytes;
                bad = true;
                return;
            }
            ++rawReads;
        }
    });
    // Reads through a store of its own: the Prompt and the net list always belong together.
    std::thread viaStore([&] {
        Store reader(path_);
        while (!done.load()) {
            const Snapshot snap = reader.snapshot();
            const int prompt = snap.getInt("PELIRON", "Prompt", 0);
            if (prompt < 1 || prompt > 3 ||
                readNetList(snap) != variants_[static_cast<std::size_t>(prompt - 1)].nets) {
                storeProblem = "Prompt " + std::to_string(prompt) + " with " +
                               std::to_string(readNetList(snap).size()) + " nets";
                bad = true;
                return;
            }
            ++storeReads;
        }
    });

    Store writer = this->writer();
    Status failed;
    for (int i = 0; i < kCommits && failed.isOk() && !bad.load(); ++i)
        failed = commit(writer, variants_[static_cast<std::size_t>(i) % variants_.size()]);
    done = true;
    raw.join();
    viaStore.join();

    ASSERT_TRUE(failed) << failed.message();
    EXPECT_EQ(torn, "") << "a reader saw a file that is no complete content: " << escaped(torn);
    EXPECT_EQ(storeProblem, "");
    // The readers really ran alongside the commits.
    EXPECT_GT(rawReads.load(), 100);
    EXPECT_GT(storeReads.load(), 100);
    EXPECT_EQ(temporaryFilesUnder(dir_.path()), std::vector<std::string>{});
    std::printf("10000 commits; %ld raw reads, %ld store reads alongside\n", rawReads.load(),
                storeReads.load());
}

// The net list read from the store itself, without a snapshot, comes from one version of the
// file: read key by key alongside the commits it would mix the lists of two versions.
TEST_F(ConcurrentReaderTest, TheNetListReadFromTheStoreIsOneVersion) {
    constexpr int kCommits = 3000;
    Store writer = this->writer();
    ASSERT_TRUE(commit(writer, variants_[0]));

    std::atomic<bool> done{false}, bad{false};
    std::atomic<long> reads{0};
    std::vector<std::string> mixed;
    std::thread reader([&] {
        Store store(path_);
        while (!done.load()) {
            const std::vector<std::string> names = readNetList(store);
            if (std::none_of(variants_.begin(), variants_.end(),
                             [&](const Variant& v) { return v.nets == names; })) {
                mixed = names;
                bad = true;
                return;
            }
            ++reads;
        }
    });
    Status failed;
    for (int i = 0; i < kCommits && failed.isOk() && !bad.load(); ++i)
        failed = commit(writer, variants_[static_cast<std::size_t>(i) % variants_.size()]);
    done = true;
    reader.join();

    ASSERT_TRUE(failed) << failed.message();
    EXPECT_FALSE(bad.load()) << "a list of " << mixed.size() << " names that no version holds";
    EXPECT_GT(reads.load(), 100);
}

}  // namespace
}  // namespace peliron::settings::faults
