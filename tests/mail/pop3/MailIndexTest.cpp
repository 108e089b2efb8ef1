/*
 * Tests MailRecord and MailIndex. A record pairs a UIDL with the fields of a MailIndexEntry, and
 * the index keeps one record per UIDL and walks them in byte order of the UIDL. The cases cover
 * lookup by UIDL and by message number, Put and Remove, Merge of a batch of records, KeepListed
 * against a server listing, and the heap taken by a copied index of 20000 mails.
 */
#include "mail/pop3/MailIndex.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace harbolinth {
namespace {

// The size is derived from the number as 100 + number, so Entry(4, ...) has size 104. Two calls
// with the same number and name therefore compare equal.
MailIndexEntry Entry(int32_t number, const std::string& name,
                     std::optional<std::string> sender = std::string("a@example.org")) {
    return MailIndexEntry{number, 100 + number, name, "Fri, 05 Jan 2024 10:00:00 +0800",
                          std::move(sender)};
}

std::vector<std::string> Uidls(const MailIndex& index) {
    std::vector<std::string> uidls;
    for (const MailRecord& mail : index) uidls.emplace_back(mail.Uidl());
    return uidls;
}

TEST(MailRecordTest, KeepsEveryFieldAndTellsAnUnknownSenderFromAnEmptyOne) {
    // The cases reach the edges: every field empty, an unknown sender, a size above 32 bits, a
    // 70000-byte name and a date with an embedded NUL.
    const MailIndexEntry cases[] = {
        {7, 5242880, "\xe6\x8a\xa5\xe5\x91\x8a.doc/2/1/1", "Tue, 08 Dec 2026 14:08:30 +0800",
         "me@example.org"},
        {0, 0, "", "", ""},
        {1, 3, "x", "d", std::nullopt},
        {2, int64_t{1} << 40, std::string(70000, 's'), std::string("a\0b", 3), "x@y, z@w"},
    };
    // part also carries file fields, to show that they survive in a record as well.
    MailIndexEntry part = cases[0];
    part.file.partSha256 = std::string(64, 'a');
    part.file.fileSize = 6;
    for (const MailIndexEntry& entry : {cases[0], cases[1], cases[2], cases[3], part}) {
        const MailRecord record("000000016b1def07", entry);
        EXPECT_EQ(record.Uidl(), "000000016b1def07");
        EXPECT_EQ(record.ToEntry(), entry) << entry.name.substr(0, 20);
        EXPECT_EQ(record.Sender().has_value(), entry.sender.has_value());
        // A copy stands on its own.
        MailRecord copy = record;
        copy.SetNumber(entry.number + 1);
        EXPECT_EQ(record.Number(), entry.number);
        EXPECT_EQ(copy.Name(), record.Name());
        // The copy differs only in its number, so equality must take the number into account.
        EXPECT_FALSE(copy == record);
    }
    // An unknown sender (nullopt) and an empty sender must stay distinct.
    EXPECT_FALSE(MailRecord("u", Entry(1, "n", std::nullopt)) == MailRecord("u", Entry(1, "n", "")));
}

TEST(MailIndexTest, FindsByUidlAndWalksInByteOrder) {
    // Bytes above 0x7F sort after ASCII, as in the index file of every version.
    const MailIndex index = {{"b", Entry(2, "two")},
                             {"\xc3\xa9", Entry(4, "four")},
                             {"a", Entry(1, "one")},
                             {"B", Entry(3, "three")},
                             {"a", Entry(9, "second a")}};
    // In byte order "B" (0x42) comes before "a" (0x61), and 0xC3 comes after both. The duplicate
    // "a" leaves four records.
    EXPECT_EQ(Uidls(index), (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
    ASSERT_NE(index.Find("a"), nullptr);
    EXPECT_EQ(index.Find("a")->Name(), "one") << "a UIDL given twice keeps its first entry";
    EXPECT_EQ(index.Find("c"), nullptr);
    EXPECT_EQ(index.Find(""), nullptr);
    ASSERT_NE(index.FindNumber(4), nullptr);
    EXPECT_EQ(index.FindNumber(4)->Uidl(), "\xc3\xa9");
    // No entry has number 5.
    EXPECT_EQ(index.FindNumber(5), nullptr);
}

TEST(MailIndexTest, PutAddsOrReplacesAndRemoveDrops) {
    MailIndex index;
    index.Put("m", Entry(1, "first"));
    index.Put("c", Entry(2, "c"));
    index.Put("x", Entry(3, "x"));
    // Put on a UIDL that is already present replaces its entry, so the count stays at three.
    index.Put("m", Entry(4, "replaced"));
    EXPECT_EQ(Uidls(index), (std::vector<std::string>{"c", "m", "x"}));
    EXPECT_EQ(index.Find("m")->ToEntry(), Entry(4, "replaced"));
    EXPECT_TRUE(index.Remove("c"));
    // A second Remove finds nothing and reports false.
    EXPECT_FALSE(index.Remove("c"));
    EXPECT_EQ(Uidls(index), (std::vector<std::string>{"m", "x"}));
}

// Headers arrive by message number, in no order of their UIDLs, and may replace mails an
// older index file kept without their sender.
TEST(MailIndexTest, MergeTakesRecordsInAnyOrderAndReplacesTheirUidls) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> added;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"IntoEmpty", {}, {"q", "b", "k"}, {"b", "k", "q"}},
        {"Interleaved", {"b", "d", "f"}, {"e", "a", "g", "c"}, {"a", "b", "c", "d", "e", "f", "g"}},
        {"Replacing", {"a", "b", "c"}, {"c", "a"}, {"a", "b", "c"}},
        {"Nothing", {"a"}, {}, {"a"}},
        {"AddedTwice", {"a"}, {"z", "z"}, {"a", "z"}},
    };
    for (const Case& c : cases) {
        MailIndex index;
        for (const std::string& uidl : c.before) index.Put(uidl, Entry(1, "old " + uidl));
        std::vector<MailRecord> added;
        for (size_t n = 0; n < c.added.size(); ++n) {
            added.emplace_back(c.added[n], Entry(static_cast<int32_t>(n + 2), "new " + c.added[n]));
        }
        index.Merge(added);
        // Merge moves the records out of the vector and leaves it empty.
        EXPECT_TRUE(added.empty()) << c.name;
        EXPECT_EQ(Uidls(index), c.after) << c.name;
        for (const MailRecord& mail : index) {
            const bool isNew = std::find(c.added.begin(), c.added.end(), mail.Uidl()) != c.added.end();
            EXPECT_EQ(mail.Name(), (isNew ? "new " : "old ") + std::string(mail.Uidl())) << c.name;
        }
    }
    // Of two records of one UIDL the first counts.
    MailIndex index;
    std::vector<MailRecord> twice;
    twice.emplace_back("z", Entry(5, "first"));
    twice.emplace_back("z", Entry(6, "second"));
    index.Merge(twice);
    EXPECT_EQ(index.Find("z")->Name(), "first");
}

TEST(MailIndexTest, KeepListedDropsTheGoneAndTakesTheListedNumbers) {
    MailIndex index = {{"a", Entry(0, "a")}, {"b", Entry(0, "b")}, {"c", Entry(0, "c")},
                       {"d", Entry(0, "d")}};
    // The listing supplies the numbers, giving b 1 and d 2. a and c are dropped, and "new" is not
    // added because only records already in the index are kept.
    index.KeepListed({{"b", 1}, {"d", 2}, {"new", 3}});
    EXPECT_EQ(Uidls(index), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(index.Find("b")->Number(), 1);
    EXPECT_EQ(index.Find("d")->Number(), 2);
    index.KeepListed({});
    EXPECT_TRUE(index.Empty());
}

// A mailbox holds tens of thousands of everyday mails; the index of each must stay small.
TEST(MailIndexTest, AnEverydayMailTakesUnder300BytesOfHeap) {
    constexpr int kMails = 20000;
    MailIndex index;
    std::vector<MailRecord> mails;
    for (int i = 0; i < kMails; ++i) {
        char uidl[17];
        // Sixteen hex digits plus the NUL need 17 chars. 0x5f00 + i makes every UIDL distinct.
        std::snprintf(uidl, sizeof uidl, "%08X%08X", 0x5f00 + i, 0x65a1b2c3);
        mails.emplace_back(uidl, MailIndexEntry{i + 1, 4024, "hb-slow-listing-1234 everyday " + std::to_string(i),
                                                "Fri, 05 Jan 2024 10:00:00 +0800",
                                                "someone" + std::to_string(i % 97) + "@example.test"});
    }
    index.Merge(mails);
    // A copy, as the callers take one: the heap it adds is what the index costs.
    const size_t before = mallinfo2().uordblks;
    const MailIndex copy = index;
    // uordblks is the glibc count of heap bytes in use, so the difference across the copy is what
    // the copy allocated.
    const size_t after = mallinfo2().uordblks;
    ASSERT_EQ(copy.Size(), static_cast<size_t>(kMails));
    // Under 300 bytes per mail means the copy of 20000 mails adds under 6000000 bytes.
    EXPECT_LT(static_cast<double>(after - before) / kMails, 300.0);
}

}  // namespace
}  // namespace harbolinth
