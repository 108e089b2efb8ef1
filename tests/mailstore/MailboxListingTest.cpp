#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <tuple>

#include "mailstore/MailDate.h"
#include "mailstore/MailboxListing.h"
#include "mailstore/PartSubject.h"
#include "mailstore/SafeFileName.h"
#include "platform/Clock.h"

namespace harbolinth {
namespace {

// Dates are local time: every case here runs at UTC+8 with no daylight time.
class ChinaTime : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "CST-8", 1);
        tzset();
    }
};
const auto* const kChinaTime = ::testing::AddGlobalTestEnvironment(new ChinaTime);

TEST(PartSubjectTest, SplitsTheSubjectIntoCoordinates) {
    struct Case {
        const char* subject;
        const char* name;
        int32_t count, index, mode;
        const char* prefix;
    };
    const Case cases[] = {
        {"报告.doc/2/1/1", "报告.doc", 2, 1, 1, "报告.doc/2/"},
        {"a.bin/3/0", "a.bin", 3, 0, 0, "a.bin/3/"},       // no mode digit: 0
        {"//a.bin//3/2/0", "a.bin", 3, 2, 0, "a.bin/3/"},   // empty tokens are skipped
        {"Hello there", "Hello there", 0, 0, 0, "Hello there"},
        {"re: x/y", "re: x", 0, 0, 0, "re: x"},            // a count that is no number
        {"big/99999999999/0/0", "big", 2147483647, 0, 0, "big/99999999999/"},
        {"neg/-2/0/0", "neg", -2, 0, 0, "neg"},
        {"", "", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const PartSubject part = PartSubject::Parse(c.subject);
        EXPECT_EQ(part.name, c.name) << c.subject;
        EXPECT_EQ(part.partCount, c.count) << c.subject;
        EXPECT_EQ(part.partIndex, c.index) << c.subject;
        EXPECT_EQ(part.mode, c.mode) << c.subject;
        EXPECT_EQ(part.Prefix(), c.prefix) << c.subject;
    }
    EXPECT_EQ(PartSubject::Compose("报告.doc", 2, 1, 1), "报告.doc/2/1/1");
}

TEST(MailDateTest, ReadsTheFormsStoredMailsCarry) {
    const uint64_t dec8 = platform::FileTimeFromUnix(1796710110, 0);  // 2026-12-08 14:08:30 +08
    struct Case {
        std::string text;
        uint64_t fileTime;
    };
    const Case cases[] = {
        {"Tue, 08 Dec 26 14:08:30 +0800", dec8},
        {"Tue, 08 Dec 2026 14:08:30 +0800", dec8},
        {"Tue, 08 Dec 2026 14:08:30 GMT", dec8},   // the zone is not applied
        {"Tue, 08 Dec 2026 14:08:30 -0500", dec8},
        {"tue, 08 DEC 2026 14:08:30", dec8},
        {"Tue, 08 Dec 1926 14:08:30 +0800", platform::FileTimeFromUnix(-1359049890, 0)},
        {"星期二, 08 十二月 26 14:08:30 +0800", dec8},
        {"\xD0\xC7\xC6\xDA\xB6\xFE, 08 \xCA\xAE\xB6\xFE\xD4\xC2 26 14:08:30 +0800", dec8},  // GBK
        {"Tue, 08 Dec 26 02:08:30 PM", dec8},
        {"Tue, 08 Xyz 26 14:08:30", dec8 - 334ULL * 86400 * 10000000},  // unknown month: January
        {"Tue, 08 Dec", 0},
        {"", 0},
        {"garbage", 0},
        // Dates no FILETIME holds, as a stranger's mail may claim them, read as none.
        {"Tue, 08 Dec 216 4:08:30 +0800", 0},
        {"Tue, 08 Dec 999999999 14:08:30 +0800", 0},
        {"Tue, 999999999 Dec 2026 14:08:30 +0800", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseMailDate(c.text), c.fileTime) << c.text;
}

TEST(SafeFileNameTest, NamesFromStrangersStayInsideTheirFolder) {
    struct Case {
        std::u16string name;
        std::u16string safe;
    };
    const Case cases[] = {
        {u"报告.doc", u"报告.doc"},
        {u"..", u"__"},
        {u".", u"_"},
        {u"", u"_"},
        {u"a/../b", u"a_.._b"},
        {std::u16string(u"a\0b", 3), u"a_b"},
        {u"tab\there\n", u"tab_here_"},
        {std::u16string(300, u'x'), std::u16string(255, u'x')},
        {std::u16string(100, u'中'), std::u16string(85, u'中')},  // 3 bytes each: 255 / 3
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeFileName(c.name), c.safe);
        EXPECT_TRUE(IsSafeFileName(SafeFileName(c.name)));
    }
}

IndexedMail Mail(const char* uidl, int32_t number, const char* subject, int32_t size = 1000) {
    return IndexedMail{uidl, number, size, subject, "Tue, 08 Dec 26 14:08:30 +0800"};
}

struct Listed {
    std::u16string name;
    bool incomplete;
    std::map<int32_t, int32_t> parts;
    uint64_t size;
    std::map<int32_t, std::vector<int32_t>> spareParts;
};

std::vector<Listed> List(const std::vector<IndexedMail>& mails) {
    std::vector<Listed> listed;
    for (const ItemInfo& item : MailboxListing(mails).ItemsIn(u"/me@x/")) {
        EXPECT_EQ(item.path, u"/me@x/" + item.name);
        listed.push_back({item.name, item.incomplete, item.parts, item.size, item.spareParts});
    }
    return listed;
}

TEST(MailboxListingTest, GroupsMailsIntoFiles) {
    // An empty mailbox, and one holding ordinary mail only, list nothing.
    EXPECT_TRUE(List({}).empty());
    EXPECT_TRUE(List({Mail("u1", 1, "Hello"), Mail("u2", 2, "re: a/b"), Mail("u3", 3, "x/0/0/0")}).empty());

    // Parts 0 and 2 of three: listed once, incomplete, size = first mail's size x parts found.
    const auto gaps = List({Mail("u1", 4, "f/3/0/0"), Mail("u2", 9, "f/3/2/0")});
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_TRUE(gaps[0].incomplete);
    EXPECT_EQ(gaps[0].parts, (std::map<int32_t, int32_t>{{0, 4}, {2, 9}}));
    EXPECT_EQ(gaps[0].size, 2000u);

    // Same name, two complete uploads with different part counts: two items, also when
    // their mails follow each other in the index.
    const auto twoUploads = List({Mail("u1", 1, "f/1/0/0"), Mail("u2", 2, "f/2/0/0"), Mail("u3", 3, "f/2/1/0")});
    ASSERT_EQ(twoUploads.size(), 2u);
    EXPECT_EQ(List({Mail("u1", 1, "f/1/0/0"), Mail("u0", 9, "g/1/0/0"), Mail("u2", 2, "f/2/0/0"),
                    Mail("u3", 3, "f/2/1/0")}).size(), 3u);
    EXPECT_FALSE(twoUploads[0].incomplete);
    EXPECT_FALSE(twoUploads[1].incomplete);

    // An incomplete file after a listed one of that name is not listed again.
    const auto shadowed = List({Mail("u1", 1, "f/1/0/0"), Mail("u2", 2, "other/1/0/0"), Mail("u3", 3, "f/2/0/0")});
    ASSERT_EQ(shadowed.size(), 2u);
    EXPECT_EQ(shadowed[1].name, u"other");

    // A part mailed twice: the first copy makes the part, the other is its spare, and the
    // part after it still belongs to the file.
    const auto twice = List({Mail("u1", 1, "f/2/0/0"), Mail("u2", 2, "f/2/0/0"), Mail("u3", 3, "f/2/1/0")});
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_FALSE(twice[0].incomplete);
    EXPECT_EQ(twice[0].parts, (std::map<int32_t, int32_t>{{0, 1}, {1, 3}}));
    EXPECT_EQ(twice[0].spareParts, (std::map<int32_t, std::vector<int32_t>>{{0, {2}}}));

    // A part resent more often than the file has parts still leaves room for the rest.
    const auto resent = List({Mail("u1", 1, "h/2/0/0"), Mail("u2", 2, "h/2/0/0"), Mail("u3", 3, "h/2/0/0"),
                              Mail("u4", 4, "h/2/0/0"), Mail("u5", 5, "h/2/1/0")});
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_FALSE(resent[0].incomplete);
    EXPECT_EQ(resent[0].parts, (std::map<int32_t, int32_t>{{0, 1}, {1, 5}}));

    // Copies of parts alone do not make a file whole.
    const auto copies = List({Mail("u1", 1, "g/3/1/0"), Mail("u2", 2, "g/3/1/0"), Mail("u3", 3, "g/3/0/0")});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].incomplete);
    EXPECT_EQ(copies[0].parts, (std::map<int32_t, int32_t>{{0, 3}, {1, 1}}));
}

// Parts stored by this version tell the file's own size, time and hashes; mails of
// earlier versions list as before, with the mails' size.
TEST(MailboxListingTest, FileFactsOfPartMailsReachTheItem) {
    std::vector<IndexedMail> mails = {Mail("u1", 1, "f/3/0/1", 700), Mail("u2", 2, "f/3/1/1", 700),
                                      Mail("u3", 3, "f/3/1/1", 700), Mail("u4", 4, "f/3/2/1", 700),
                                      Mail("u5", 5, "old/2/0/1", 700), Mail("u6", 6, "old/2/1/1", 700)};
    for (size_t n = 0; n < 4; ++n) {
        mails[n].file.partSha256 = std::string(64, static_cast<char>('a' + n));
        mails[n].file.fileSha256 = std::string(64, 'f');
        mails[n].file.fileSize = 1234567;
        mails[n].file.fileTime = 133000000000000000ULL;
    }
    mails[3].file.partSha256.clear();
    const std::vector<ItemInfo> items = MailboxListing(mails).Items();
    ASSERT_EQ(items.size(), 2u);
    const ItemInfo& stored = items[0];
    EXPECT_TRUE(stored.originalSize);
    EXPECT_EQ(stored.size, 1234567u);
    EXPECT_EQ(stored.fileSha256, std::string(64, 'f'));
    EXPECT_EQ(stored.fileTime, 133000000000000000ULL);
    EXPECT_NE(stored.modifiedTime, stored.fileTime) << "the listing keeps the date it was stored";
    // The first mail of a repeated part counts; a part that tells no hash has none.
    EXPECT_EQ(stored.partSha256,
              (std::map<int32_t, std::string>{{0, std::string(64, 'a')}, {1, std::string(64, 'b')}}));

    const ItemInfo& old = items[1];
    EXPECT_FALSE(old.originalSize);
    EXPECT_EQ(old.size, 1400u);
    EXPECT_TRUE(old.partSha256.empty());
    EXPECT_TRUE(old.fileSha256.empty());
    EXPECT_EQ(old.fileTime, 0u);
}

TEST(MailboxListingTest, ItemFieldsComeFromTheFirstMail) {
    const std::vector<IndexedMail> mails = {Mail("000000016b1def07", 5, "报告.doc/2/1/2", 700),
                                            Mail("000000026b1def07", 6, "报告.doc/2/0/2", 900)};
    const MailboxListing listing(mails);
    ASSERT_EQ(listing.Items().size(), 1u);
    const ItemInfo& item = listing.Items()[0];
    EXPECT_EQ(item.name, u"报告.doc");
    EXPECT_EQ(item.remoteKey, "000000016b1def07");
    EXPECT_EQ(item.sequence, 5);
    EXPECT_EQ(item.packed, 1);
    EXPECT_EQ(item.encrypted, 1);
    EXPECT_EQ(item.size, 1400u);
    EXPECT_EQ(item.modifiedTime, platform::FileTimeFromUnix(1796710110, 0));
    EXPECT_EQ(item.parts, (std::map<int32_t, int32_t>{{0, 6}, {1, 5}}));
}

IndexedMail From(const char* sender, const char* uidl, int32_t number, const char* subject) {
    IndexedMail mail = Mail(uidl, number, subject);
    mail.sender = sender;
    return mail;
}

// Anyone can mail the account a Subject in the storage layout: the sender is part of what
// makes a file, and a stranger's mails neither join nor hide the account's own.
TEST(MailboxListingTest, ASendersPartsMakeAFileOfTheirOwn) {
    struct Case {
        const char* what;
        std::vector<IndexedMail> mails;
        // name, sender, foreign, parts, incomplete; in listing order
        std::vector<std::tuple<std::u16string, std::string, bool, std::map<int32_t, int32_t>, bool>>
            items;
    };
    const Case cases[] = {
        {"a stranger's part is not joined with the account's part of that name",
         {From("me@x.test", "u1", 1, "f/2/0/0"), From("evil@y.test", "u2", 2, "f/2/1/0")},
         {{u"f", "me@x.test", false, {{0, 1}}, true}, {u"f", "evil@y.test", true, {{1, 2}}, true}}},
        {"a stranger's complete copy first in index order does not hide the account's file",
         {From("evil@y.test", "u1", 1, "f/1/0/0"), From("ME@X.test", "u2", 2, "f/2/0/0")},
         {{u"f", "evil@y.test", true, {{0, 1}}, false}, {u"f", "ME@X.test", false, {{0, 2}}, true}}},
        {"the parts of one sender still make one file, whatever the letter case",
         {From("me@x.test", "u1", 1, "f/2/0/0"), From("Me@X.Test", "u2", 2, "f/2/1/0")},
         {{u"f", "me@x.test", false, {{0, 1}, {1, 2}}, false}}},
        {"a mail without a sender is nobody's part of the account's file",
         {From("me@x.test", "u1", 1, "f/2/0/0"), From("", "u2", 2, "f/2/1/0")},
         {{u"f", "me@x.test", false, {{0, 1}}, true}, {u"f", "", true, {{1, 2}}, true}}},
    };
    for (const Case& c : cases) {
        const MailboxListing listing(c.mails, "me@x.test");
        ASSERT_EQ(listing.Items().size(), c.items.size()) << c.what;
        for (size_t n = 0; n < c.items.size(); ++n) {
            const ItemInfo& item = listing.Items()[n];
            const auto& [name, sender, foreign, parts, incomplete] = c.items[n];
            EXPECT_EQ(item.name, name) << c.what;
            EXPECT_EQ(item.sender, sender) << c.what;
            EXPECT_EQ(item.foreignSender, foreign) << c.what;
            EXPECT_EQ(item.parts, parts) << c.what;
            EXPECT_EQ(item.incomplete, incomplete) << c.what;
        }
    }
}

TEST(MailboxListingTest, HostileSubjectsStayCheapAndHarmless) {
    std::vector<IndexedMail> mails;
    for (int i = 0; i < 5000; ++i) {
        mails.push_back(Mail(("a" + std::to_string(100000 + i)).c_str(), i + 1, "huge/1000000/0/0"));
        mails.push_back(Mail(("b" + std::to_string(100000 + i)).c_str(), i + 5001, "../2147483648/1/1"));
    }
    const auto listed = List(mails);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].incomplete);
    EXPECT_EQ(listed[1].name, u"__") << "a name that would climb a folder is made safe";
    EXPECT_TRUE(listed[1].incomplete);
}

}  // namespace
}  // namespace harbolinth
