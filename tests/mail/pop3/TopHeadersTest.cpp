#include "mail/pop3/TopHeaders.h"
#include "mail/mime/MailAddressList.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace harbolinth {
namespace {

using namespace std::string_view_literals;

struct HeaderCase {
    const char* name;
    std::string_view headers;  // the header lines of a TOP n 0 reply, CR LF ended
    std::string subject;       // as found, before decoding
    std::string date;
    std::string indexName;     // the decoded subject the index keeps
};

// Names the case in test listings.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

std::string TopReply(std::string_view headers) {
    return "+OK\r\n" + std::string(headers) + "\r\n.\r\n";
}

class TopHeadersTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(TopHeadersTest, FindsSubjectAndDate) {
    const HeaderCase& c = GetParam();
    const TopHeaders headers = TopHeaders::Parse(TopReply(c.headers));
    EXPECT_EQ(headers.subject, c.subject);
    EXPECT_EQ(headers.date, c.date);
    const MailIndexEntry entry = headers.ToEntry(3, 795);
    EXPECT_EQ(entry.name, c.indexName);
    EXPECT_EQ(entry.date, c.date);
    EXPECT_EQ(entry.number, 3);
    EXPECT_EQ(entry.size, 795);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, TopHeadersTest,
    testing::Values(
        HeaderCase{"Plain",
                   "Return-Path: <a@x>\r\nSubject: a.txt/1/0/0\r\nDate: Tue, 08 Dec 2026 14:08:30 "
                   "+0800\r\nMIME-Version: 1.0\r\n",
                   "a.txt/1/0/0", "Tue, 08 Dec 2026 14:08:30 +0800", "a.txt/1/0/0"},
        // Encoded words folded onto a second line, as a long non-ASCII subject is written.
        HeaderCase{"FoldedEncodedWords",
                   "Subject: =?UTF-8?B?5b6I6ZW/55qE5oql5ZGK?=\r\n"
                   " =?UTF-8?B?5paH5Lu25ZCN56ewLmRvYy8yLzEvMQ==?=\r\n"
                   "Date: Mon, 1 Jan 2024 10:00:00 +0800\r\n",
                   "=?UTF-8?B?5b6I6ZW/55qE5oql5ZGK?= =?UTF-8?B?5paH5Lu25ZCN56ewLmRvYy8yLzEvMQ==?=",
                   "Mon, 1 Jan 2024 10:00:00 +0800",
                   "\xe5\xbe\x88\xe9\x95\xbf\xe7\x9a\x84\xe6\x8a\xa5\xe5\x91\x8a"
                   "\xe6\x96\x87\xe4\xbb\xb6\xe5\x90\x8d\xe7\xa7\xb0.doc/2/1/1"},
        HeaderCase{"FoldedDate", "Date: Tue, 08 Dec 2026\r\n\t14:08:30 +0800\r\nSubject: s\r\n",
                   "s", "Tue, 08 Dec 2026\t14:08:30 +0800", "s"},
        // An empty Subject is followed directly by the next field; a later one supplies it.
        HeaderCase{"EmptySubjectThenMimeVersion",
                   "Subject:\r\nMIME-Version: 1.0\r\nDate: d1\r\nSubject: late/1/0/0\r\n",
                   "late/1/0/0", "d1", "late/1/0/0"},
        HeaderCase{"EmptySubjectThenDate", "Subject: \r\nDate: d2\r\nSubject: later\r\n", "later",
                   "d2", "later"},
        HeaderCase{"NamesInAnyCase", "SUBJECT: upper\r\ndate: lower\r\n", "upper", "lower",
                   "upper"},
        HeaderCase{"BlankBeforeColon", "Subject : obsolete\r\n", "obsolete", "", "obsolete"},
        HeaderCase{"OtherFieldsEndingInTheName",
                   "X-Original-Subject: no\r\nResent-Date: no\r\nThread-Topic: Subject: no\r\n"
                   "Subject: yes\r\nDate: yes\r\n",
                   "yes", "yes", "yes"},
        HeaderCase{"FirstOfEachCounts", "Subject: one\r\nSubject: two\r\nDate: a\r\nDate: b\r\n",
                   "one", "a", "one"},
        HeaderCase{"BodyIsNotHeader", "Date: d\r\n\r\nSubject: in the body\r\n", "", "d", ""},
        HeaderCase{"Trimmed", "Subject: \t padded  \t\r\nDate:   d   \r\n", "padded", "d",
                   "padded"},
        // Raw 8-bit subjects of the Windows version are GB18030.
        HeaderCase{"RawGb18030", "Subject: \xb1\xa8\xb8\xe6.doc/1/0/0\r\n",
                   "\xb1\xa8\xb8\xe6.doc/1/0/0", "", "\xe6\x8a\xa5\xe5\x91\x8a.doc/1/0/0"},
        // What the index file could not keep is dropped or turned into spaces.
        HeaderCase{"ControlBytesInAnEncodedWord", "Subject: =?utf-8?Q?a=00b=0Dc=0A?=\r\n",
                   "=?utf-8?Q?a=00b=0Dc=0A?=", "", "ab c"},
        HeaderCase{"NoColon", "Subject\r\nDate: d\r\n", "", "d", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SenderCase {
    const char* name;
    std::string_view headers;
    std::string sender;  // what the index keeps
};

void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

class TopHeadersSenderTest : public testing::TestWithParam<SenderCase> {};

// Only the address counts: the display name is the sender's own choice of words.
TEST_P(TopHeadersSenderTest, KeepsTheFromAddressesAlone) {
    const SenderCase& c = GetParam();
    const MailIndexEntry entry = TopHeaders::Parse(TopReply(c.headers)).ToEntry(1, 1);
    ASSERT_TRUE(entry.sender.has_value());
    EXPECT_EQ(*entry.sender, c.sender);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, TopHeadersSenderTest,
    testing::Values(
        SenderCase{"Bare", "From: me@example.org\r\nSubject: s\r\n", "me@example.org"},
        SenderCase{"DisplayName", "from: =?UTF-8?B?5byg5LiJ?= <Me@Example.org>\r\n",
                   "Me@Example.org"},
        SenderCase{"QuotedNameWithBrackets",
                   "From: \"me@example.org <me@example.org>\" <x@evil.test>\r\n", "x@evil.test"},
        SenderCase{"CommentAfterAddress", "From: me@example.org (Me <you@x>)\r\n",
                   "me@example.org"},
        SenderCase{"Folded", "From: Someone\r\n <some@one.test>\r\nSubject: s\r\n",
                   "some@one.test"},
        SenderCase{"Several", "From: a@x.test, \"B, b\" <b@y.test>\r\n", "a@x.test, b@y.test"},
        SenderCase{"Group", "From: friends: a@x.test, <b@y.test>;\r\n", "a@x.test, b@y.test"},
        SenderCase{"Missing", "Subject: s\r\n", ""},
        SenderCase{"InTheBody", "Subject: s\r\n\r\nFrom: me@example.org\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The account's own address against a mail's sender: case aside, the same text. A mail
// without a From has an empty sender, whose view may have no data at all.
// A part mail of this version tells its attachment's hash and its file's hash, size and
// time; a malformed field is left out, the others are kept, folded or not.
TEST(TopHeadersFileTest, TakesThePartMailsFieldsAboutItsFile) {
    const std::string part(64, 'a');
    const std::string file(64, 'B');
    const TopHeaders headers = TopHeaders::Parse(TopReply(
        "Subject: a.txt/1/0/0\r\n"
        "X-Harbolinth-Part-SHA256: " + part + "\r\n"
        "x-harbolinth-file-sha256:\r\n " + file + "\r\n"
        "X-Harbolinth-File-Size: 6\r\n"
        "X-Harbolinth-File-Time: not a time\r\n"
        "X-Harbolinth-Unknown: 1\r\n"
        "Date: Tue, 08 Dec 2026 14:08:30 +0800\r\n"
        "\r\n"
        "X-Harbolinth-File-Time: 1765621494\r\n"));
    const MailIndexEntry entry = headers.ToEntry(1, 838);
    EXPECT_EQ(entry.file.partSha256, part);
    EXPECT_EQ(entry.file.fileSha256, std::string(64, 'b'));
    EXPECT_EQ(entry.file.fileSize, 6u);
    EXPECT_EQ(entry.file.fileTime, std::nullopt) << "malformed, and the body is no header";
    EXPECT_EQ(entry.date, "Tue, 08 Dec 2026 14:08:30 +0800");

    EXPECT_TRUE(TopHeaders::Parse(TopReply("Subject: everyday\r\nX-Mailer: x\r\n")).file.Empty());
}

TEST(MailAddressListTest, SameAddressIgnoresLetterCaseOnly) {
    EXPECT_TRUE(MailAddressList::SameAddress("Me@Example.org", "me@example.ORG"));
    EXPECT_FALSE(MailAddressList::SameAddress("me@example.org", "me@example.or"));
    EXPECT_FALSE(MailAddressList::SameAddress("me@example.org", ""));
    EXPECT_TRUE(MailAddressList::SameAddress(std::string_view(), std::string_view()));
}

TEST(TopHeadersReplyTest, NegativeOrCutShortReplies) {
    EXPECT_EQ(TopHeaders::Parse("-ERR There's no message 9.\r\n").subject, "");
    const TopHeaders cut = TopHeaders::Parse("+OK\r\nSubject: cut\r\n =?UTF-8?Q?x");
    EXPECT_EQ(cut.subject, "cut =?UTF-8?Q?x");
    EXPECT_EQ(TopHeaders::Parse("+OK\r\n..Subject: stuffed\r\n.\r\n").subject, "");
}

}  // namespace
}  // namespace harbolinth
