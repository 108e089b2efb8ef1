#include "mail/smtp/SmtpResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harbolinth {
namespace {

using Status = SmtpResponse::Status;

struct ReplyCase {
    const char* name;
    std::string bytes;
    Status status;
    int code;
    size_t taken;                     // bytes that belong to the reply
    std::vector<std::string> lines;   // for complete replies
};

// Every case is fed whole, one byte at a time and in pieces of 5: a reply must not depend
// on how the network cut it.
class SmtpResponseFeedTest : public testing::TestWithParam<ReplyCase> {
protected:
    static void FeedInPieces(SmtpResponse& reply, const std::string& bytes, size_t piece,
                             size_t& taken) {
        taken = 0;
        while (taken < bytes.size() && reply.GetStatus() == Status::Incomplete) {
            const std::string chunk = bytes.substr(taken, piece);
            const size_t took = reply.Feed(chunk);
            taken += took;
            if (took < chunk.size()) break;
        }
    }
};

TEST_P(SmtpResponseFeedTest, SameResultWhateverThePieces) {
    const ReplyCase& c = GetParam();
    for (const size_t piece : {c.bytes.size() + 1, size_t{1}, size_t{5}}) {
        SCOPED_TRACE(piece);
        SmtpResponse reply;
        size_t taken = 0;
        FeedInPieces(reply, c.bytes, piece, taken);
        EXPECT_EQ(reply.GetStatus(), c.status);
        EXPECT_EQ(reply.Code(), c.code);
        EXPECT_EQ(taken, c.taken);
        if (c.status == Status::Complete) {
            EXPECT_EQ(reply.Lines(), c.lines);
            EXPECT_EQ(reply.Text(), c.bytes.substr(0, c.taken));
        }
    }
}

const std::string kLong(SmtpResponse::kMaxSize + 10, 'x');

INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpResponseFeedTest,
    testing::Values(
        ReplyCase{"OneLine", "220 mail.example ESMTP\r\n", Status::Complete, 220, 24,
                  {"mail.example ESMTP"}},
        ReplyCase{"MultiLineGreeting", "220-first\r\n220-second\r\n220 third\r\n",
                  Status::Complete, 220, 34, {"first", "second", "third"}},
        // What follows the end of a reply is left for the next one.
        ReplyCase{"StopsAtTheEnd", "250 ok\r\n354 go on\r\n", Status::Complete, 250, 8, {"ok"}},
        ReplyCase{"CodeOnly", "250\r\n", Status::Complete, 250, 5, {""}},
        ReplyCase{"EmptyContinuation", "250-\r\n250 x\r\n", Status::Complete, 250, 13,
                  {"", "x"}},
        ReplyCase{"BareLineFeeds", "250-a\n250 b\n", Status::Complete, 250, 12, {"a", "b"}},
        ReplyCase{"NoLineEndYet", "250 ok", Status::Incomplete, 0, 6, {}},
        ReplyCase{"ContinuationPending", "250-a\r\n250-b\r\n", Status::Incomplete, 250, 14, {}},
        ReplyCase{"NoDigits", "hello\r\n", Status::Malformed, 0, 7, {}},
        ReplyCase{"ShortLine", "25\r\n", Status::Malformed, 0, 4, {}},
        ReplyCase{"CodeChanges", "250-a\r\n251 b\r\n", Status::Malformed, 250, 14, {}},
        // A server that never ends its line is cut off at the bound.
        ReplyCase{"Endless", "250 " + kLong, Status::Malformed, 0, SmtpResponse::kMaxSize, {}}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(SmtpResponseTest, ExtensionsOfAnEhloReply) {
    SmtpResponse reply;
    reply.Feed("250-mail.harbolinth.test\r\n250-PIPELINING\r\n250-SIZE 52428800\r\n"
               "250-starttls\r\n250-AUTH PLAIN LOGIN\r\n250 CHUNKING\r\n");
    ASSERT_TRUE(reply.IsComplete());
    EXPECT_TRUE(reply.HasExtension("STARTTLS"));  // any case
    EXPECT_TRUE(reply.HasExtension("SIZE"));
    EXPECT_TRUE(reply.HasExtension("AUTH"));
    EXPECT_TRUE(reply.HasExtension("CHUNKING"));
    EXPECT_FALSE(reply.HasExtension("AUTH PLAIN LOGIN X"));
    EXPECT_FALSE(reply.HasExtension("PIPE"));     // a prefix of a keyword is not the keyword
    // The first line names the server, not an extension.
    EXPECT_FALSE(reply.HasExtension("mail.harbolinth.test"));

    reply.Clear();
    reply.Feed("250 mail.example STARTTLS\r\n");
    EXPECT_FALSE(reply.HasExtension("STARTTLS"));
}

}  // namespace
}  // namespace harbolinth
