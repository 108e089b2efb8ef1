/*
 * Checks the POP3 reply parsers without a server: single UIDL and LIST lines against tables of
 * accepted and rejected input, whole UIDL and LIST replies turned into maps, multi-line replies
 * split into lines, and CAPA replies read into flags. Each table case runs under a SCOPED_TRACE of
 * its input, so a failure names the line that caused it.
 */
#include "mail/pop3/Pop3Listing.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mail/pop3/Pop3Capabilities.h"
#include "mail/pop3/Pop3Response.h"

namespace harbolinth {
namespace {

using namespace std::string_view_literals;

// line is a string_view so one case can hold an embedded NUL byte; number and uid are compared
// only when accepted is true.
struct UidlLineCase {
    std::string_view line;
    bool accepted;
    int32_t number;
    const char* uid;
};

// Accepted input is a number from 1 to 2147483647 with no sign, then a space or tab, then a
// non-empty id that ends at the next blank or control byte; later words are ignored. 2147483648 is
// one past the int32_t maximum, so it is rejected rather than wrapped.
TEST(UidlLineTest, AcceptsNumberAndIdOnly) {
    const std::vector<UidlLineCase> cases = {
        {"1 000000017a1b2c3d", true, 1, "000000017a1b2c3d"},
        {"12\tabc", true, 12, "abc"},
        {"  3   abc   trailing words", true, 3, "abc"},
        {"2147483647 max", true, 2147483647, "max"},
        {"7 a<b&c", true, 7, "a<b&c"},
        // The id stops at a control byte, so none reaches the index file.
        {"8 ab\0cd"sv, true, 8, "ab"},
        {"9 \xe4\xb8\xad", true, 9, "\xe4\xb8\xad"},
        {"0 zero", false, 0, ""},   // message number 0
        {"5", false, 0, ""},        // no id
        {"5 ", false, 0, ""},       // no id
        {"5\x01id", false, 0, ""},  // no blank after the number
        {"-5 neg", false, 0, ""},
        {"+5 plus", false, 0, ""},
        {"2147483648 big", false, 0, ""},
        {"99999999999 big", false, 0, ""},
        {"+OK 2 messages", false, 0, ""},
        {".", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        int32_t number = -1;
        // A rejected line must leave this sentinel untouched, which shows ParseUidlLine writes no
        // id on failure.
        std::string uid = "unchanged";
        EXPECT_EQ(Pop3Listing::ParseUidlLine(c.line, number, uid), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(uid, "unchanged");
            continue;
        }
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(uid, c.uid);
    }
}

TEST(ListLineTest, AcceptsNumberAndSize) {
    struct Case {
        const char* line;
        bool accepted;
        int32_t number;
        int64_t size;
    };
    // The 19-digit size is above the int64_t maximum and is rejected; number 0, a missing size and
    // a non-numeric size are rejected too.
    const std::vector<Case> cases = {
        {"1 795", true, 1, 795},
        {"2 52428800 extra", true, 2, 52428800},
        {"3 999999999999999999", true, 3, 999999999999999999},
        {"3 9999999999999999999", false, 0, 0},
        {"0 12", false, 0, 0},
        {"4", false, 0, 0},
        {"4 x", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        int32_t number = 0;
        int64_t size = 0;
        EXPECT_EQ(Pop3Listing::ParseListLine(c.line, number, size), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(number, c.number);
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(ListingReplyTest, UidlReplyBecomesTheMap) {
    // Invalid lines (number 0, no id) are dropped, and the duplicate id b keeps its first number,
    // 1, not 4.
    const UidlMap uidls =
        Pop3Listing::ParseUidls("+OK 4 messages\r\n1 b\r\n0 zero\r\n2\r\n3 a\r\n4 b\r\n.\r\n");
    EXPECT_EQ(uidls, (UidlMap{{"a", 3}, {"b", 1}}));
    // An empty mailbox: status line and "." only.
    EXPECT_TRUE(Pop3Listing::ParseUidls("+OK\r\n.\r\n").empty());
    // An error status gives an empty map even when a valid-looking entry follows it.
    EXPECT_TRUE(Pop3Listing::ParseUidls("-ERR 1 a\r\n").empty());
}

TEST(ListingReplyTest, ListReplyBecomesTheSizes) {
    const SizeMap sizes = Pop3Listing::ParseSizes("+OK 14 messages:\r\n1 795\r\n2 4024\r\n.\r\n");
    EXPECT_EQ(sizes, (SizeMap{{1, 795}, {2, 4024}}));
}

TEST(ResponseLinesTest, StuffingIsRemovedAndTheEndHonoured) {
    std::vector<std::string> lines;
    // One leading dot is removed from each stuffed line, empty lines are passed on, the status
    // line is skipped, and the lone dot ends the reply, so after is never seen.
    Pop3Response::ForEachLine("+OK\r\n..\r\n..x\r\n\r\nlast\r\n.\r\nafter\r\n",
                              [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{".", ".x", "", "last"}));
    lines.clear();
    // Text with neither a final CRLF nor a terminating dot still arrives as a last line.
    Pop3Response::ForEachLine("+OK\r\nonly part",
                              [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"only part"}));
    EXPECT_EQ(Pop3Response::StatusLine("+OK 2 795\r\nrest"), "+OK 2 795");
}

TEST(CapabilitiesTest, ReadsTheFirstWordOfEachLine) {
    // Each flag follows the first word of a line whatever its case, as the lower-case pipelining
    // shows.
    const auto dovecot = Pop3Capabilities::Parse(
        "+OK\r\nCAPA\r\nTOP\r\nUIDL\r\nRESP-CODES\r\npipelining\r\nUSER\r\nSASL PLAIN LOGIN\r\n"
        "STLS\r\n.\r\n");
    EXPECT_TRUE(dovecot.stls && dovecot.pipelining && dovecot.top && dovecot.uidl && dovecot.user);
    // STLS inside another word, or as the second word of a line, does not set stls.
    const auto plain = Pop3Capabilities::Parse("+OK\r\nTOP\r\nX-STLS\r\nSASL STLS\r\n.\r\n");
    EXPECT_FALSE(plain.stls);
    EXPECT_FALSE(plain.pipelining);
    const auto none = Pop3Capabilities::Parse("-ERR unknown command\r\n");
    EXPECT_FALSE(none.stls || none.pipelining || none.top || none.uidl || none.user);
}

}  // namespace
}  // namespace harbolinth
