// The net list steps: reading [Entry], rewriting it, the initial values of a new net, and
// deleting a net section.
#include "settings/netlist.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

using Names = std::vector<std::string>;
using testing::escaped;

// Builds an [Entry] section with keys 1 to count: a count of 2 gives "[Entry]", "1=net1" and
// "2=net2", each ending in CR LF. Some tests compare whole files with this text, so it must keep
// the exact form a rewrite of the list produces, with no blanks around "=".
std::string entryKeys(int count) {
    std::string s = "[Entry]\r\n";
    for (int i = 1; i <= count; ++i) s += std::to_string(i) + "=net" + std::to_string(i) + "\r\n";
    return s;
}

// The names entryKeys puts in its section, in key order. Both helpers must spell them alike, as
// tests write the file with one and expect the list from the other.
Names netNames(int count) {
    Names names;
    for (int i = 1; i <= count; ++i) names.push_back("net" + std::to_string(i));
    return names;
}

// The bytes of a whole settings file and the names the list must give for it, in key order; empty
// names mean that the file lists no nets.
struct ReadListCase {
    const char* what;
    std::string file;
    Names names;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as the case type.
void PrintTo(const ReadListCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class ReadNetListTest : public ::testing::TestWithParam<ReadListCase> {};

TEST_P(ReadNetListTest, ReadsKeysFromOneUntilTheFirstGap) {
    const ReadListCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, c.file);
    EXPECT_EQ(readNetList(Store(path)), c.names) << c.what;
}

// The limits are tested from both sides. A name is cut at 50 bytes: 49 bytes and a double-byte
// character make 51, and as the cut may not split the character, 49 remain. Of 130 keys the first
// 127 are read. Quotes protect blanks, so key 1 gives " a " while the unquoted " b " loses its
// padding. Keys are compared as text, not as numbers, which is why "01" does not stand in for "1".
INSTANTIATE_TEST_SUITE_P(
    Table, ReadNetListTest,
    ::testing::Values(
        ReadListCase{"no section", "[PELIRON]\r\n1=x\r\n", {}},
        ReadListCase{
            "keys 1, 2 and 4 are two nets", "[Entry]\r\n1=a\r\n2=b\r\n4=d\r\n", {"a", "b"}},
        ReadListCase{"key 2 empty ends the list", "[Entry]\r\n1=a\r\n2=\r\n3=c\r\n", {"a"}},
        ReadListCase{"key 1 missing: no nets", "[Entry]\r\n2=b\r\n", {}},
        ReadListCase{"key order, not line order", "[Entry]\r\n2=b\r\n1=a\r\n", {"a", "b"}},
        ReadListCase{"duplicates are listed twice", "[entry]\r\n1=a\r\n2=a\r\n", {"a", "a"}},
        ReadListCase{
            "quoted and blank-padded names", "[Entry]\r\n1 = \" a \"\r\n2= b \r\n", {" a ", "b"}},
        ReadListCase{"a name of 60 bytes reads as its first 50",
                     "[Entry]\r\n1=" + std::string(60, 'x') + "\r\n",
                     {std::string(50, 'x')}},
        ReadListCase{"the cut keeps double-byte characters whole",
                     "[Entry]\r\n1=" + std::string(49, 'x') + "\x83\x5D\r\n",
                     {std::string(49, 'x')}},
        ReadListCase{"130 keys: reading stops after key 127", entryKeys(130), netNames(127)},
        ReadListCase{"127 keys", entryKeys(127), netNames(127)},
        ReadListCase{
            "the first line of a key counts", "[Entry]\r\n1=a\r\n2=b\r\n1=z\r\n", {"a", "b"}},
        ReadListCase{"01 and +2 are not keys 1 and 2", "[Entry]\r\n01=z\r\n+2=y\r\n1=a\r\n", {"a"}},
        ReadListCase{
            "a key line without '=' ends the list", "[Entry]\r\n1=a\r\n2\r\n2=b\r\n", {"a"}},
        ReadListCase{"only the first section of the name is read",
                     "[Entry]\r\n1=a\r\n[Other]\r\n2=o\r\n[ENTRY]\r\n2=b\r\n",
                     {"a"}},
        ReadListCase{"comments and blank lines between keys",
                     "[Entry]\r\n; 2=no\r\n1=a\r\n\r\n  \r\n2=b\r\n",
                     {"a", "b"}}));

// The reference: a look at each key in turn, as the profile functions read the list.
std::vector<NetEntry> entriesKeyByKey(const Reader& r) {
    std::vector<NetEntry> entries;
    // The limit is inclusive: the key with that number is still read. The loop also bounds the
    // work when a file has more numbered keys than that.
    for (int i = 1; i <= kNetListReadLimit; ++i) {
        // Each number is looked up on its own, so the order of the lines cannot matter here. The
        // single walk of the section has to reach the same result although it meets the keys in
        // file order.
        std::optional<Value> v = r.lookup(kEntrySection, std::to_string(i));
        // A key that is missing and a key with an empty value both end the list; whatever stands
        // under higher numbers is not part of it.
        if (!v || v->text.empty()) break;
        entries.push_back({i, std::move(v->text), v->whole});
    }
    return entries;
}

// Puts key, name and the readable flag of each entry into one string, so a single comparison
// covers all three and a failure prints both lists. An entry with key 1 and name a becomes "1=a;
// ", with " (lossy)" after the name if it is not readable.
std::string describe(const std::vector<NetEntry>& entries) {
    std::string out;
    for (const NetEntry& e : entries)
        out +=
            std::to_string(e.key) + "=" + escaped(e.whole) + (e.readable ? "" : " (lossy)") + "; ";
    return out;
}

// The list as one walk of [Entry] reads it is the list as a look at each key reads it, in
// files of every shape (code page 932 and UTF-8) and in a transaction after its writes.
TEST(ReadNetListTest, OneWalkOfTheSectionReadsWhatALookAtEachKeyReads) {
    // Each line bends the list in its own way: gaps, repeated keys, an empty value, a key without
    // "=", a second section of the same name, a header without its bracket. Keys 127 and 128 lie
    // on either side of the read limit, and 9999999999 does not fit a 32-bit int, so a walk that
    // turns keys into numbers must cope with overflow.
    const std::vector<std::string> lines = {
        "1=a",     "2=b",     "3=c", "01=z",         " 2 = d ", "1",
        "4=",      "3=\"q\"", "x=y", "; 1=no",       "[Entry]", "[entry]",
        "[Other]", "5=e",     "2=b", "127=last",     "128=x",   "",
        "  ",      "[Entry",  "6=f", "9999999999=x", "4=g",     "3 =c"};
    // The first value is made of three-byte sequences, the second is a single four-byte one. Code
    // page 932 has no character that needs four bytes in UTF-8, so the second value has no exact
    // form there.
    const std::vector<std::string> utf8Values = {"\xE3\x83\x8D\xE3\x83\x83\xE3\x83\x88",
                                                 "\xF0\x9F\x98\x80"};
    // The fixed seed gives the same 300 files on every run, so a failure can be repeated.
    std::mt19937 rng(20261221);
    // Gives 0 to n - 1, so n must not be 0. The plain remainder also gives the same picks with
    // every standard library, which std::uniform_int_distribution does not promise.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    for (int round = 0; round < 300; ++round) {
        // Rounds 2, 5, 8 and so on, 100 of the 300, use UTF-8. The byte order mark at the start of
        // the file marks them.
        const bool utf8 = round % 3 == 2;
        std::string file = utf8 ? "\xEF\xBB\xBF" : "";
        // Three files in four start with the section header. In the others the first lines may
        // stand before any section, or the file may have no list at all.
        if (pick(4) != 0) file += "[Entry]\r\n";
        for (std::size_t n = pick(30); n > 0; --n) {
            file += lines[pick(lines.size())];
            // The value is added to whatever line was picked, so it can extend a value, a key
            // without "=", a comment or the text after a section's bracket.
            if (utf8 && pick(4) == 0) file += utf8Values[pick(utf8Values.size())];
            file += "\r\n";
        }
        testing::writeFile(path, file);
        // The trace prints the random file with any failure below, which is the only way to see
        // what was read.
        SCOPED_TRACE("file: " + escaped(file));
        Store store(path);
        EXPECT_EQ(describe(readNetEntries(store)), describe(entriesKeyByKey(store)));
        // This transaction is not committed: its writes are compared in memory only, and the next
        // round writes a new file.
        Transaction t = store.transaction();
        // Up to five writes on keys 1 to 7. About a third remove the key, and one in four of the
        // others writes an empty value, so the list is often ended in the middle and sometimes
        // joined up again by a later write.
        for (std::size_t n = pick(6); n > 0; --n) {
            const std::string key = std::to_string(1 + pick(7));
            if (pick(3) == 0)
                ASSERT_TRUE(t.removeKey(kEntrySection, key));
            else
                ASSERT_TRUE(t.writeString(kEntrySection, key, pick(4) ? "w" + key : ""));
            // Compared after each write rather than once at the end, so that a wrong state which a
            // later write would cover up is still caught.
            EXPECT_EQ(describe(readNetEntries(t)), describe(entriesKeyByKey(t)))
                << "after a write of key " << key;
        }
    }
}

TEST(RewriteNetListTest, RewritesTheEntriesInPlaceAndLeavesEverythingElse) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path,
                       "[Entry]\r\n1=a\r\n2=b\r\n4=d\r\n[PELIRON]\r\nAccNet=a\r\n[ENTRY]\r\n9=z\r\n"
                       "[a]\r\nNewsMail=1\r\n");
    Store store(path);
    Transaction e = store.transaction();
    // The second name has the trail byte 0x5D, the code of "]", so the write must treat it as half
    // of a character. Three names replace entries 1, 2 and 4: keys 1 and 2 are overwritten, and 3
    // is new. The later [ENTRY] is not the list, as only the first section of a name is read, so
    // its 9=z stays.
    ASSERT_TRUE(rewriteNetList(e, {"b", "\x83\x5D", "c"}));
    ASSERT_TRUE(e.commit());
    // Key 4 goes: after the new key 3 it would be listed.
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")),
              escaped("[Entry]\r\n1=b\r\n2=\x83\x5D\r\n3=c\r\n[PELIRON]\r\nAccNet=a\r\n"
                      "[ENTRY]\r\n9=z\r\n[a]\r\nNewsMail=1\r\n"));
    EXPECT_EQ(readNetList(store), (Names{"b", "\x83\x5D", "c"}));
}

TEST(RewriteNetListTest, AnEmptyListLeavesTheSectionWithoutEntries) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[Entry]\r\n; the nets\r\n1=a\r\n[a]\r\nNewsMail=1\r\n");
    Store store(path);
    Transaction e = store.transaction();
    ASSERT_TRUE(rewriteNetList(e, {}));
    ASSERT_TRUE(e.commit());
    // Only the entry lines go. The header and the comment under it stay, so the section is still
    // there for the next net.
    EXPECT_EQ(testing::readFile(path), "[Entry]\r\n; the nets\r\n[a]\r\nNewsMail=1\r\n");
    EXPECT_TRUE(readNetList(store).empty());
}

TEST(RewriteNetListTest, AcceptsOneHundredTwentySixNames) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, entryKeys(3));
    Store store(path);
    Transaction e = store.transaction();
    // Growing the list from 3 names to the most it may hold must give the same bytes as a file
    // made with 126 entries from the start. This is one less than the 127 keys that reading
    // accepts.
    ASSERT_TRUE(rewriteNetList(e, netNames(126)));
    ASSERT_TRUE(e.commit());
    EXPECT_EQ(testing::readFile(path), entryKeys(126));
    EXPECT_EQ(readNetList(store), netNames(126));
}

TEST(RewriteNetListTest, RefusesOneHundredTwentySevenNamesAndWritesNothing) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    const std::string original = entryKeys(126) + "[PELIRON]\r\nAccNet=net1\r\n";
    testing::writeFile(path, original);
    Store store(path);
    Transaction e = store.transaction();
    // This write succeeds before the list is refused. It is here so that the comparison of the
    // file below also proves that a refusal discards earlier writes of the same transaction.
    ASSERT_TRUE(writeInitialValues(e, "net127"));
    Status s = rewriteNetList(e, netNames(127));
    EXPECT_EQ(s.code(), Code::NetListFull) << s.message();
    // The message has to state the limit, not just that the list is full.
    EXPECT_NE(s.message().find("126"), std::string::npos) << s.message();
    // A refused step marks the transaction: the commit returns the same code and writes nothing,
    // even if the caller ignored the result of the step.
    EXPECT_EQ(e.commit().code(), Code::NetListFull);
    EXPECT_EQ(testing::readFile(path), original);
    EXPECT_EQ(readNetList(store).size(), 126u);
}

TEST(RegisterTest, InitialValuesAreWrittenInTheirOrder) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[PELIRON]\r\nPrompt=50\r\n");
    Store store(path);
    Transaction e = store.transaction();
    // The trail bytes of this name, 0x6C, 0x62 and 0x67, are the codes of Latin letters. The new
    // section header must hold them unchanged.
    ASSERT_TRUE(writeInitialValues(e, "\x83\x6C\x83\x62\x83\x67"));
    ASSERT_TRUE(e.commit());
    // The macro and the patrol dialog read these; their order is the order of registration.
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")),
              escaped("[PELIRON]\r\nPrompt=50\r\n[\x83\x6C\x83\x62\x83\x67]\r\n"
                      "NewsMail=1\r\nDelMail=1\r\nNewsMess=1\r\nNewsFile=1\r\nNewsGather=1\r\n"
                      "ListAccLog=1\r\nListUser=0\r\nLogMail=0\r\nLogUser=0\r\nLogLast=0\r\n"
                      "LogAccLog=0\r\nLogGather=0\r\nLogFile=0\r\nLogBack=1\r\n"));
}

TEST(RegisterTest, ReRegisteringOverwritesTheInitialKeysInPlace) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[Net]\r\nLoginID=guest\r\nNEWSMAIL=0\r\nLogBack=0\r\nDealSIM=1\r\n");
    Store store(path);
    Transaction e = store.transaction();
    // "net" matches the existing [Net], so no second section appears. NEWSMAIL and LogBack get
    // their initial values where they stand and keep their spelling. The other 12 of the 14
    // initial keys follow the last key in their usual order, and LoginID and DealSIM, which are
    // not initial values, are untouched.
    ASSERT_TRUE(writeInitialValues(e, "net"));
    ASSERT_TRUE(e.commit());
    EXPECT_EQ(testing::readFile(path),
              "[Net]\r\nLoginID=guest\r\nNEWSMAIL=1\r\nLogBack=1\r\nDealSIM=1\r\n"
              "DelMail=1\r\nNewsMess=1\r\nNewsFile=1\r\nNewsGather=1\r\n"
              "ListAccLog=1\r\nListUser=0\r\nLogMail=0\r\nLogUser=0\r\nLogLast=0\r\n"
              "LogAccLog=0\r\nLogGather=0\r\nLogFile=0\r\n");
}

TEST(DeleteNetTest, DeletingTheSecondOfThreeMovesTheThirdUp) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path,
                       "[Entry]\r\n1=a\r\n2=b\r\n3=c\r\n[a]\r\nNewsMail=1\r\n[b]\r\nNewsMail=1\r\n"
                       "[B]\r\nLogBack=1\r\n[c]\r\nNewsMail=1\r\n");
    Store store(path);
    Transaction e = store.transaction();
    // The section and the list entry are removed by separate steps. This one takes out [b] and
    // also [B], since both match the name; if the second were left, it would become the first of
    // its name and be read as the settings of a net called b.
    ASSERT_TRUE(deleteNetSection(e, "b"));
    // The entry is found although it is spelt "b". The name after it moves from key 3 to key 2,
    // because a gap at 2 would end the list before c.
    ASSERT_TRUE(removeNet(e, "B"));
    ASSERT_TRUE(e.commit());
    EXPECT_EQ(testing::readFile(path),
              "[Entry]\r\n1=a\r\n2=c\r\n[a]\r\nNewsMail=1\r\n[c]\r\nNewsMail=1\r\n");
    EXPECT_EQ(readNetList(store), (Names{"a", "c"}));
}

TEST(DeleteNetTest, ANameThatCanNameNoSectionRemovesNothing) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    const std::string file =
        "[PELIRON]\r\nAccNet=a\r\n[Entry]\r\n1=Bad\x81\r\n2=peliron\r\n[a]\r\nNewsMail=1\r\n";
    testing::writeFile(path, file);
    Store store(path);
    Transaction e = store.transaction();
    // Half a double-byte character, blanks alone, a line break, and the program's two sections in
    // another case or with padding. None is an error: the step succeeds and removes nothing. The
    // file lists a net called "peliron", and deleting it must not take the program's own [PELIRON]
    // section along.
    for (const std::string net : {"Bad\x81", "  ", "a\nb", "peliron", " ENTRY\t"})
        EXPECT_TRUE(deleteNetSection(e, net));
    ASSERT_TRUE(e.commit());
    EXPECT_EQ(testing::readFile(path), file);
}

// ---- the steps on the list, each on the list as the transaction holds it

// A net list edited by hand: comments, a blank line, padding, an entry that ends in half a
// double-byte character, a net section before and the program section after it.
const std::string kHandList =
    "; my nets\r\n[a]\r\nNewsMail=1\r\n[Entry]\r\n; in patrol order\r\n1 = a \r\n\r\n"
    "2=Bad\x81\r\n3=c\r\n; end of the list\r\n[PELIRON]\r\nAccNet=a\r\n";

// One step on a file, and the file expected after the commit. As an empty "after" stands for a
// refusal, a case cannot expect the file to end up empty.
struct StepCase {
    const char* what;
    std::string file;
    std::function<Status(Transaction&)> step;
    std::string after;         // the whole file; empty: refused, and the file stays as it was
    std::string refusal = {};  // a part of the refusal's message
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class NetListStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(NetListStepTest, ChangesOnlyTheEntriesItMoves) {
    const StepCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, c.file);
    Store store(path);
    Transaction e = store.transaction();
    const Status s = c.step(e);
    // The commit is made even after a refused step, to check that it reports the same code and
    // leaves the file alone.
    const Status committed = e.commit();
    if (c.after.empty()) {
        EXPECT_FALSE(s);
        EXPECT_EQ(committed.code(), s.code());
        // An empty text is found in any message, so a case that expects a refusal must fill in
        // "refusal" for this check to mean anything.
        EXPECT_NE(s.message().find(c.refusal), std::string::npos) << s.message();
        EXPECT_EQ(escaped(testing::readFile(path).value_or("")), escaped(c.file));
    } else {
        EXPECT_TRUE(s) << s.message();
        EXPECT_TRUE(committed) << committed.message();
        EXPECT_EQ(escaped(testing::readFile(path).value_or("")), escaped(c.after));
    }
}

// The name is captured by value: the returned function runs long after this one has ended, when
// the table's tests are executed.
std::function<Status(Transaction&)> adding(std::string name) {
    return [name](Transaction& e) { return addNet(e, name); };
}
std::function<Status(Transaction&)> removing(std::string name) {
    return [name](Transaction& e) { return removeNet(e, name); };
}

// Removing an entry moves up those behind it. Without "c" nothing moves; without the damaged entry
// 2, "c" moves from 3 to 2; without "a" the damaged name would have to be written under key 1, so
// the step is refused. Where "net" and "NET" both match, the exact spelling wins. A new entry 2
// would connect a stale entry 3 to the list, so the stale one is removed. Entries that do not
// change keep their bytes, as "1 = a " shows. Positions for moveNet count from 0, and 9 in a list
// of three means last.
INSTANTIATE_TEST_SUITE_P(
    Table, NetListStepTest,
    ::testing::Values(
        StepCase{"add goes after the last entry, before the comment", kHandList, adding("d"),
                 "; my nets\r\n[a]\r\nNewsMail=1\r\n[Entry]\r\n; in patrol order\r\n1 = a \r\n\r\n"
                 "2=Bad\x81\r\n3=c\r\n4=d\r\n; end of the list\r\n[PELIRON]\r\nAccNet=a\r\n"},
        StepCase{"add of a listed name in another case changes nothing", kHandList, adding("C"),
                 kHandList},
        StepCase{"remove the last entry", kHandList, removing("c"),
                 "; my nets\r\n[a]\r\nNewsMail=1\r\n[Entry]\r\n; in patrol order\r\n1 = a \r\n\r\n"
                 "2=Bad\x81\r\n; end of the list\r\n[PELIRON]\r\nAccNet=a\r\n"},
        StepCase{"remove the entry that cannot move", kHandList, removing("Bad\x81"),
                 "; my nets\r\n[a]\r\nNewsMail=1\r\n[Entry]\r\n; in patrol order\r\n1 = a \r\n\r\n"
                 "2=c\r\n; end of the list\r\n[PELIRON]\r\nAccNet=a\r\n"},
        StepCase{"remove before the entry that cannot move is refused, naming it", kHandList,
                 removing("a"), "", "entry 2 of the net list, \"Bad\xEF\xBF\xBD\""},
        StepCase{"remove of a name not listed changes nothing", kHandList, removing("zz"),
                 kHandList},
        StepCase{"remove prefers the name spelt alike", "[Entry]\r\n1=net\r\n2=NET\r\n",
                 removing("NET"), "[Entry]\r\n1=net\r\n"},
        StepCase{"remove by the name rule", "[Entry]\r\n1=net\r\n2=x\r\n", removing("NET"),
                 "[Entry]\r\n1=x\r\n"},
        StepCase{"a moved name is written whole, however long",
                 "[Entry]\r\n1=a\r\n2=" + std::string(60, 'n') + "\r\n", removing("a"),
                 "[Entry]\r\n1=" + std::string(60, 'n') + "\r\n"},
        StepCase{"an entry after a gap does not join the list", "[Entry]\r\n1=a\r\n3=stale\r\n",
                 adding("b"), "[Entry]\r\n1=a\r\n2=b\r\n"},
        StepCase{"add to a file without a list makes it at the end", "[PELIRON]\r\nX=1\r\n",
                 adding("a"), "[PELIRON]\r\nX=1\r\n[Entry]\r\n1=a\r\n"},
        StepCase{"add to a full list is refused", entryKeys(kMaxNets), adding("new"), "",
                 "at most 126"},
        StepCase{"the steps of one transaction build on each other", "[Entry]\r\n1=a\r\n",
                 [](Transaction& e) {
                     // A plain write to [Entry] is seen by the steps after it: b is now entry 2,
                     // so addNet gives c key 3, and removing a leaves b as 1 and c as 2. Each
                     // failure is returned at once, so the test sees the first refusal.
                     if (Status s = e.writeString("Entry", "2", "b"); !s) return s;
                     if (Status s = addNet(e, "c"); !s) return s;
                     return removeNet(e, "a");
                 },
                 "[Entry]\r\n1=b\r\n2=c\r\n"},
        StepCase{"move to the front", "[Entry]\r\n1=a\r\n2=b\r\n3=c\r\n",
                 [](Transaction& e) { return moveNet(e, "c", 0); },
                 "[Entry]\r\n1=c\r\n2=a\r\n3=b\r\n"},
        StepCase{"move past the end goes last", "[Entry]\r\n1=a\r\n2=b\r\n3=c\r\n",
                 [](Transaction& e) { return moveNet(e, "A", 9); },
                 "[Entry]\r\n1=b\r\n2=c\r\n3=a\r\n"},
        StepCase{"rename in place", "[Entry]\r\n1=a\r\n2 = b\r\n3=c\r\n",
                 [](Transaction& e) { return renameNet(e, "b", "x"); },
                 "[Entry]\r\n1=a\r\n2 =x\r\n3=c\r\n"}));

TEST(CheckNetNameTest, RefusesWhatNamesNoSectionAndTheProgramsOwnSections) {
    // The two flags are independent: a name can be unusable without being a program section. Case
    // and outer blanks are ignored when comparing with the program's sections, but a name that
    // only begins like one, such as "PELIRON2", is free. CR LF is not trimmed as a blank, so
    // "PELIRON" with a line end is no program section and is refused all the same.
    const struct {
        std::string name;
        bool programSection;
        bool usable;
    } cases[] = {
        {"PELIRON", true, false},      {"peliron", true, false},
        {" Entry\t", true, false},     {"eNTRY", true, false},
        {"PELIRON2", false, true},     {"Entry net", false, true},
        {"\x82\x6F", false, true},     {"", false, false},
        {"   ", false, false},         {"a\x81", false, false},
        {"PELIRON\r\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escaped(c.name));
        EXPECT_EQ(isProgramSection(c.name), c.programSection);
        const Status s = checkNetName(c.name);
        EXPECT_EQ(s.isOk(), c.usable) << s.message();
        // The code and the quoted name are checked for the program's sections only; for the other
        // unusable names it is enough here that they are refused.
        if (c.programSection) {
            EXPECT_EQ(s.code(), Code::BadSection);
            EXPECT_NE(s.message().find(quotedNetName(c.name)), std::string::npos) << s.message();
        }
    }
}

TEST(NetEntryTest, ANameLongerThanTheListHoldsIsListedCutAndSaidWhole) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    const std::string fifty(50, 'f');
    const std::string dbcs = std::string(49, 'd') + "\x83\x5D";  // 51 bytes
    // Four bytes, then 50 more, so 54 in all: long enough to be cut, with an escape byte, a delete
    // byte and a backslash that a message must not show raw.
    const std::string controls = "a\x1B\x7F\\" + std::string(50, 'c');
    testing::writeFile(path, "[Entry]\r\n1=" + fifty + "\r\n2=" + dbcs + "\r\n3=" + controls +
                                 "\r\n4=" + std::string(60, 'x') + "\r\n");
    const std::vector<NetEntry> entries = readNetEntries(Store(path).snapshot());
    ASSERT_EQ(entries.size(), 4u);
    // Exactly 50 bytes still fit; the cut begins with byte 51.
    EXPECT_FALSE(entries[0].cut());
    EXPECT_EQ(entries[0].listed(), fifty);
    EXPECT_TRUE(entries[1].cut());
    EXPECT_EQ(entries[1].listed(), std::string(49, 'd'));
    // The uncut name stays available beside the listed one, which here is two bytes shorter
    // because the last character did not fit.
    EXPECT_EQ(entries[1].whole, dbcs);
    EXPECT_TRUE(entries[2].cut());
    EXPECT_EQ(entries[3].key, 4);
    EXPECT_EQ(entries[3].listed(), std::string(50, 'x'));
    // The warning gives the key, the whole name and the cut form, so that the user can find the
    // line in the file.
    EXPECT_EQ(cutEntryWarning(entries[3]),
              "entry 4 of the net list, \"" + std::string(60, 'x') +
                  "\", is longer than 50 bytes: the list holds it cut, as \"" +
                  std::string(50, 'x') + "\", which is not its name");
    // Control bytes escaped, the backslash doubled, the double-byte character in UTF-8.
    EXPECT_NE(cutEntryWarning(entries[2]).find("\"a\\x1B\\x7F\\\\" + std::string(50, 'c') + "\""),
              std::string::npos)
        << cutEntryWarning(entries[2]);
    EXPECT_NE(cutEntryWarning(entries[1]).find(std::string(49, 'd') + "\xE3\x82\xBE\""),
              std::string::npos)
        << escaped(cutEntryWarning(entries[1]));
}

TEST(FindNetTest, MatchesByTheNameRule) {
    const Names names = {"Alpha", "\x82\x60net", "beta"};
    // The result is an index from 0, one less than the key of the entry in [Entry]; -1 means that
    // no name matches.
    EXPECT_EQ(findNet(names, "ALPHA"), 0);
    EXPECT_EQ(findNet(names, "\x82\x60NET"), 1);
    EXPECT_EQ(findNet(names, "\x82\x81net"), -1);
    EXPECT_EQ(findNet(names, "Beta"), 2);
    EXPECT_EQ(findNet(names, "gamma"), -1);
}

// The steps behave the same whether their writes are one commit or many.
TEST(RegisterTest, AWholeRegistrationIsOneCommit) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[Entry]\r\n1=a\r\n[a]\r\nNewsMail=1\r\n");
    Store store(path);
    Transaction e = store.transaction();
    // The section is filled before the list names it. All three steps go to one transaction, so a
    // reader of the file never finds b listed without its settings.
    ASSERT_TRUE(writeInitialValues(e, "b"));
    ASSERT_TRUE(e.writeString("b", "LoginID", "guest"));
    ASSERT_TRUE(rewriteNetList(e, {"a", "b"}));
    EXPECT_EQ(readNetList(e), (Names{"a", "b"}));  // the transaction sees its own list
    EXPECT_EQ(readNetList(store), (Names{"a"}));   // the file does not, yet
    ASSERT_TRUE(e.commit());
    EXPECT_EQ(readNetList(store), (Names{"a", "b"}));
    // The default 0 differs from the initial value 1, so the check fails if the key was not
    // written.
    EXPECT_EQ(store.getInt("b", "LogBack", 0), 1);
    EXPECT_EQ(store.getString("b", "LoginID", "", 17), "guest");
}

}  // namespace
}  // namespace peliron::settings
