#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Pop3MailEnvFixture.h"
#include "mail/pop3/POP3.h"
#include "store/ResultCodes.h"
#include "tests/transfer/FaultProxy.h"

namespace harbolinth {
namespace {

// A mailbox of everyday mail with a few stored parts among it, behind a slow link, with
// and without PIPELINING: a listing cut off half way goes on where it stopped.
struct SlowLinkCase {
    const char* name;
    bool pipelining;
};

// Names the case in test listings.
void PrintTo(const SlowLinkCase& c, std::ostream* os) { *os << c.name; }

class Pop3SlowLinkTest : public test::Pop3MailEnvFixture<testing::TestWithParam<SlowLinkCase>> {};

constexpr int kMails = 300;
constexpr int kParts = 3;
constexpr uint32_t kDelayMs = 10;

TEST_P(Pop3SlowLinkTest, ListingCutOffHalfWayGoesOnWhereItStopped) {
    const char* ip = std::getenv("HARBOLINTH_TEST_PLAIN_POP3_IP");
    const char* port = std::getenv("HARBOLINTH_TEST_PLAIN_POP3_PORT");
    ASSERT_TRUE(ip && port) << "the mail environment has no plain POP3 server";
    const std::string attachment(1500, 'x');
    for (int i = 0; i < kMails; ++i) {
        const std::string subject = i % (kMails / kParts) == 7
                                        ? tag_ + ".bin/" + std::to_string(kParts) + "/" +
                                              std::to_string(i / (kMails / kParts)) + "/0"
                                        : tag_ + " everyday " + std::to_string(i);
        AddMail(subject, "Fri, 05 Jan 2024 10:00:00 +0800", attachment);
    }
    DeliverStraight();

    // CAPA goes in the clear on this server, where the proxy can strike PIPELINING.
    test::FaultProxy proxy(static_cast<uint16_t>(std::atoi(port)), ip);
    proxy.SetReplyDelay(kDelayMs);
    if (!GetParam().pipelining) proxy.HideCapability("PIPELINING");
    POP3 pop3;
    ASSERT_EQ(pop3.Configure("127.0.0.1", proxy.Port(), address_, password_, indexPath_, 0, nullptr), 0);
    pop3.SetPlainLoginAllowed(true);
    POP3::Limits limits;
    limits.progressIntervalMs = 0;
    pop3.SetLimits(limits);
    // The worker reports; the test thread reads once the refresh has returned.
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    bool cancelled = false;
    pop3.SetProgressCallback([&](uint64_t done, uint64_t total) {
        reports.emplace_back(done, total);
        if (!cancelled && done * 2 >= total && done > 0) {
            cancelled = true;
            pop3.Cancel();
        }
    });
    EXPECT_EQ(pop3.Refresh(), E_MAIL_REFRESH_CANCELLED);
    // The next refresh waits for the worker of this one.
    pop3.SetProgressCallback([&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); });
    ASSERT_FALSE(reports.empty());
    const uint64_t firstTotal = reports.front().second;
    ASSERT_GE(firstTotal, static_cast<uint64_t>(kMails));
    reports.clear();

    ASSERT_EQ(pop3.Refresh(), 0);
    ASSERT_FALSE(reports.empty());
    // The first half is not fetched again; others' mail may have come meanwhile.
    EXPECT_LE(reports.front().second, firstTotal - firstTotal / 2 + 20);
    EXPECT_EQ(reports.back().first, reports.back().second);
    const auto own = Own(pop3);
    EXPECT_EQ(own.size(), static_cast<size_t>(kMails));
    int parts = 0;
    for (const auto& [name, entry] : own) {
        if (name.find(".bin/") != std::string::npos) ++parts;
        EXPECT_GT(entry.size, 2000);
    }
    EXPECT_EQ(parts, kParts);
    EXPECT_EQ(pop3.Quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, Pop3SlowLinkTest,
                         testing::Values(SlowLinkCase{"Pipelining", true},
                                         SlowLinkCase{"NoPipelining", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace harbolinth
