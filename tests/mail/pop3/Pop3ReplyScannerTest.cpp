#include "mail/pop3/Pop3ReplyScanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace harbolinth {
namespace {

struct ScanCase {
    const char* name;
    bool multiLine;
    std::string stream;  // the reply, then whatever follows it
    size_t replyLength;  // 0: the reply does not end within the stream
    bool positive;
    std::string statusLine;
};

// Names the case in test listings.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ReplyScannerTest : public testing::TestWithParam<ScanCase> {};

// The same bytes cut at every position, as the network may deliver them, must end the
// reply at the same byte and leave what follows for the next reply.
TEST_P(ReplyScannerTest, EndsAtTheSameByteHoweverTheBytesArrive) {
    const ScanCase& c = GetParam();
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Pop3ReplyScanner scanner(c.multiLine);
        size_t taken = scanner.Feed(std::string_view(c.stream).substr(0, cut));
        if (!scanner.Done()) {
            EXPECT_EQ(taken, cut);
            taken += scanner.Feed(std::string_view(c.stream).substr(cut));
        }
        EXPECT_EQ(scanner.Done(), c.replyLength != 0);
        EXPECT_EQ(taken, c.replyLength != 0 ? c.replyLength : c.stream.size());
        EXPECT_EQ(scanner.Positive(), c.positive);
        if (!scanner.Done()) continue;
        EXPECT_EQ(scanner.StatusLine(), c.statusLine);
        EXPECT_EQ(scanner.Feed("+OK more\r\n"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyScannerTest,
    testing::Values(
        ScanCase{"StatusLine", false, "+OK 2 795\r\n+OK next\r\n", 11, true, "+OK 2 795"},
        ScanCase{"Negative", false, "-ERR [AUTH] Authentication failed.\r\nx", 36, false,
                 "-ERR [AUTH] Authentication failed."},
        ScanCase{"NegativeEndsAMultiLineReply", true, "-ERR There's no message 99.\r\n+OK\r\n", 29,
                 false, "-ERR There's no message 99."},
        ScanCase{"EmptyListing", true, "+OK\r\n.\r\n+OK\r\n", 8, true, "+OK"},
        ScanCase{"Listing", true, "+OK 2 messages:\r\n1 795\r\n2 1024\r\n.\r\n-ERR x\r\n", 35, true,
                 "+OK 2 messages:"},
        // A data line "." is sent as ".."; neither it nor ".x" nor " ." ends the reply.
        ScanCase{"StuffedLinesDoNotEnd", true, "+OK\r\n..\r\n..\r\n.x\r\n .\r\n.\r\r\n\r\n.\r\n",
                 30, true, "+OK"},
        ScanCase{"EmptyDataLinesBeforeTheEnd", true, "+OK\r\n\r\n\r\n.\r\nX", 12, true, "+OK"},
        ScanCase{"BareLineFeeds", true, "+OK\nHeader: a\n.\nnext", 16, true, "+OK"},
        ScanCase{"CutShort", true, "+OK 10 octets\r\nSubject: a\r\n.", 0, true, ""},
        ScanCase{"NoLineEndYet", false, "+OK waiting", 0, true, ""},
        ScanCase{"NotAStatus", false, "* OK\r\n", 6, false, "* OK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyScannerLimitTest, LongStatusLineIsCutButItsEndStillFound) {
    const std::string text(5000, 'x');
    Pop3ReplyScanner scanner(true);
    EXPECT_EQ(scanner.Feed("+OK " + text + "\r\n"), 4 + text.size() + 2);
    EXPECT_FALSE(scanner.Done());
    EXPECT_EQ(scanner.StatusLine().size(), Pop3ReplyScanner::kStatusLineLimit);
    EXPECT_EQ(scanner.Feed(".\r\n"), 3u);
    EXPECT_TRUE(scanner.Done());
    // Exactly the limit long: the carriage return does not stay on it.
    Pop3ReplyScanner exact(false);
    const std::string line = "+OK" + std::string(Pop3ReplyScanner::kStatusLineLimit - 3, 'y');
    exact.Feed(line + "\r");
    exact.Feed("\n");
    EXPECT_EQ(exact.StatusLine(), line);
}

}  // namespace
}  // namespace harbolinth
