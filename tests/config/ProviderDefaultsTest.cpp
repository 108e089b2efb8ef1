/*
 * Tests ProviderDefaults::SuggestServers, which fills mail server fields from the domain after the
 * @ of an address. Known domains take their row's servers and ports, and only the qq.com row ticks
 * SSL. Any other domain gets "pop3." and "smtp." prefixed, with ports 110 and 25. Without an @
 * after at least one character, it returns false and leaves all fields as typed.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/ProviderDefaults.h"

namespace harbolinth {
namespace {

struct SuggestionCase {
    const char* name;
    std::string address;
    bool suggested;
    std::string pop3;
    int32_t pop3Port;
    std::string smtp;
    int32_t smtpPort;
    int32_t ssl;  // the box starts cleared
};

class SuggestServersTest : public ::testing::TestWithParam<SuggestionCase> {};

TEST_P(SuggestServersTest, FillsTheFieldsFromTheAddress) {
    const SuggestionCase& c = GetParam();
    // The fields start with typed values, so a case that must change nothing shows them unchanged.
    ProviderDefaults::Fields fields;
    fields.pop3Server = "typed.pop";
    fields.smtpServer = "typed.smtp";
    fields.pop3Port = 1;
    fields.smtpPort = 2;
    EXPECT_EQ(ProviderDefaults::SuggestServers(c.address, fields), c.suggested);
    EXPECT_EQ(fields.pop3Server, c.pop3);
    EXPECT_EQ(fields.pop3Port, c.pop3Port);
    EXPECT_EQ(fields.smtpServer, c.smtp);
    EXPECT_EQ(fields.smtpPort, c.smtpPort);
    EXPECT_EQ(fields.ssl, c.ssl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuggestServersTest,
    ::testing::Values(
        SuggestionCase{"RowOne", "li@163.com", true, "pop.163.com", 110, "smtp.163.com", 25, 0},
        SuggestionCase{"RowTwoSetsSsl", "wang@qq.com", true, "pop.qq.com", 995, "smtp.qq.com", 465,
                       1},
        SuggestionCase{"RowThree", "zhao@126.com", true, "pop.126.com", 110, "smtp.126.com", 25, 0},
        SuggestionCase{"OtherDomain", "me@mail.example.org", true, "pop3.mail.example.org", 110,
                       "smtp.mail.example.org", 25, 0},
        SuggestionCase{"AtFirst", "@qq.com", false, "typed.pop", 1, "typed.smtp", 2, 0},
        SuggestionCase{"NoAt", "someone", false, "typed.pop", 1, "typed.smtp", 2, 0},
        SuggestionCase{"Empty", "", false, "typed.pop", 1, "typed.smtp", 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// SSL is only ever set to 1 by a suggestion, never cleared.
TEST(ProviderDefaultsTest, RowTwoTicksSslEvenAfterTheUserClearedIt) {
    ProviderDefaults::Fields fields;
    fields.ssl = 0;
    ASSERT_TRUE(ProviderDefaults::SuggestServers("x@qq.com", fields));
    EXPECT_EQ(fields.ssl, 1);
    // Other rows leave a ticked box ticked.
    ASSERT_TRUE(ProviderDefaults::SuggestServers("x@163.com", fields));
    EXPECT_EQ(fields.ssl, 1);
}

}  // namespace
}  // namespace harbolinth
