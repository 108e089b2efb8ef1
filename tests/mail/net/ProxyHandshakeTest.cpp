#include "mail/net/ProxyHandshake.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/mail/net/MemoryChannel.h"

namespace harbolinth {
namespace {

using Outcome = ProxyHandshake::Outcome;
using test::MemoryChannel;

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) bytes += static_cast<char>(value);
    return bytes;
}

ProxyHandshake::Target NameTarget() {
    return {"mail.example.test", 995, std::nullopt};
}

ProxyHandshake::Target AddressTarget() {
    return {"10.1.2.3", 995, inet_addr("10.1.2.3")};
}

struct HttpCase {
    const char* name;
    bool basicAuth;          // sent at once
    std::string replies;     // what the proxy answers
    Outcome expected;
    bool authAfterwards;     // BasicAuth() after the handshake
    std::string unread;      // left for the tunnel
};

void PrintTo(const HttpCase& c, std::ostream* os) { *os << c.name; }

class HttpHandshakeTest : public testing::TestWithParam<HttpCase> {};

TEST_P(HttpHandshakeTest, AnswerDecidesTheOutcome) {
    const HttpCase& c = GetParam();
    MemoryChannel channel(c.replies);
    ProxyHandshake handshake(channel, "proxyuser", [] { return std::string("Proxy-pw-1"); });
    EXPECT_EQ(handshake.Http(NameTarget(), c.basicAuth), c.expected);
    EXPECT_EQ(handshake.BasicAuth(), c.authAfterwards);
    EXPECT_EQ(channel.Unread(), c.unread);
    const std::string expectedRequest =
        "CONNECT mail.example.test:995 HTTP/1.0\r\n" +
        std::string(c.basicAuth ? "Proxy-Authorization: Basic cHJveHl1c2VyOlByb3h5LXB3LTE=\r\n"
                                : "") +
        "\r\n";
    EXPECT_EQ(channel.written, expectedRequest);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpHandshakeTest,
    testing::Values(
        // The server's greeting may come in the same read as the proxy's answer.
        HttpCase{"OpenKeepsWhatFollows", false,
                 "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n+OK ready\r\n",
                 Outcome::Open, false, "+OK ready\r\n"},
        HttpCase{"OpenWithAuthentication", true, "HTTP/1.1 200 OK\r\n\r\n", Outcome::Open, true,
                 ""},
        HttpCase{"BasicChallengeAsksToReconnect", false,
                 "HTTP/1.0 407 Proxy Authentication Required\r\nServer: x\r\n"
                 "proxy-authenticate: BASIC realm=\"tinyproxy\"\r\n\r\n",
                 Outcome::Reconnect, true, "\r\n"},
        HttpCase{"SecondChallengeFails", true,
                 "HTTP/1.0 407 Proxy Authentication Required\r\n"
                 "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
                 Outcome::Failed, true,
                 "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n"},
        HttpCase{"ChallengeWithoutBasicFails", false,
                 "HTTP/1.0 407 x\r\nProxy-Authenticate: Digest realm=\"p\"\r\n\r\n",
                 Outcome::Failed, false, ""},
        HttpCase{"ChallengeWithoutRealmFails", false,
                 "HTTP/1.0 407 x\r\nProxy-Authenticate: Basic\r\n\r\n", Outcome::Failed, false,
                 "\r\n"},
        HttpCase{"ChallengeCutShortFails", false,
                 "HTTP/1.0 407 x\r\nProxy-Authenticate: Basic realm=\"p\"", Outcome::Failed,
                 false, ""},
        HttpCase{"RefusedCredentialsFail", true, "HTTP/1.0 401 Unauthorized\r\n\r\n",
                 Outcome::Failed, true, "\r\n"},
        HttpCase{"UnauthorizedWithoutCredentialsFails", false,
                 "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"p\"\r\n\r\n",
                 Outcome::Failed, false,
                 "WWW-Authenticate: Basic realm=\"p\"\r\n\r\n"},
        HttpCase{"ForbiddenFails", false, "HTTP/1.0 403 Filtered\r\n\r\n", Outcome::Failed, false,
                 "\r\n"},
        HttpCase{"StatusWithoutBlankFails", false, "garbage\r\n", Outcome::Failed, false, ""},
        HttpCase{"NothingFails", false, "", Outcome::Failed, false, ""},
        HttpCase{"HeadersCutShortFail", false, "HTTP/1.0 200 OK\r\nX: y\r\n", Outcome::Failed,
                 false, ""}),
    [](const testing::TestParamInfo<HttpCase>& info) { return info.param.name; });

TEST(HttpHandshakeRedirectTest, LocationNamesTheNextProxy) {
    struct Case {
        std::string location;
        std::string host;
        int port;
    };
    for (const Case& c : {Case{"http://proxy2.test:3128/path", "proxy2.test", 3128},
                          Case{"//proxy3.test/", "proxy3.test", 0}}) {
        MemoryChannel channel("HTTP/1.0 302 Found\r\nLOCATION: " + c.location + "\r\n\r\n");
        ProxyHandshake handshake(channel, "u", nullptr);
        EXPECT_EQ(handshake.Http(NameTarget(), false), Outcome::Reconnect);
        EXPECT_EQ(handshake.RedirectHost(), c.host);
        EXPECT_EQ(handshake.RedirectPort(), c.port);
    }
    MemoryChannel withoutLocation("HTTP/1.0 302 Found\r\n\r\n");
    ProxyHandshake handshake(withoutLocation, "u", nullptr);
    EXPECT_EQ(handshake.Http(NameTarget(), false), Outcome::Failed);
}

TEST(HttpHandshakeTest, AuthenticationWithoutAPasswordSendsNothing) {
    MemoryChannel channel("HTTP/1.0 200 OK\r\n\r\n");
    ProxyHandshake handshake(channel, "u", [] { return std::optional<std::string>(); });
    EXPECT_EQ(handshake.Http(NameTarget(), true), Outcome::Failed);
    EXPECT_EQ(channel.written, "");
}

TEST(HttpHandshakeTest, OverlongLinesAreCutNotBuffered) {
    MemoryChannel channel("HTTP/1.0 200 OK\r\nX: " + std::string(5000, 'a') + "\r\n\r\nrest");
    ProxyHandshake handshake(channel, "u", nullptr);
    EXPECT_EQ(handshake.Http(NameTarget(), false), Outcome::Open);
    EXPECT_EQ(channel.Unread(), "rest");
}

struct SocksCase {
    const char* name;
    int version;
    ProxyHandshake::Target target;
    std::vector<uint8_t> methods;
    std::string replies;
    Outcome expected;
    std::string request;  // all the relay sent
    std::string unread;
};

void PrintTo(const SocksCase& c, std::ostream* os) { *os << c.name; }

class SocksHandshakeTest : public testing::TestWithParam<SocksCase> {};

TEST_P(SocksHandshakeTest, RequestAndAnswer) {
    const SocksCase& c = GetParam();
    MemoryChannel channel(c.replies);
    ProxyHandshake handshake(channel, "proxyuser", [] { return std::string("pw"); });
    const Outcome outcome =
        c.version == 4 ? handshake.Socks4(c.target) : handshake.Socks5(c.target, c.methods);
    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(channel.written, c.request);
    EXPECT_EQ(channel.Unread(), c.unread);
}

const std::string kSocks5Greeting = Bytes({5, 2, 0, 2});
const std::string kSocks5NameRequest =
    Bytes({5, 1, 0, 3, 17}) + "mail.example.test" + Bytes({0x03, 0xE3});
const std::string kUserPass = Bytes({1, 9}) + "proxyuser" + Bytes({2}) + "pw";

INSTANTIATE_TEST_SUITE_P(
    Answers, SocksHandshakeTest,
    testing::Values(
        SocksCase{"Socks4AddressInPlainForm", 4, AddressTarget(), {},
                  Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "+OK", Outcome::Open,
                  Bytes({4, 1, 0x03, 0xE3, 10, 1, 2, 3}) + "proxyuser" + Bytes({0}), "+OK"},
        SocksCase{"Socks4NameIn4aForm", 4, NameTarget(), {}, Bytes({0, 90, 0, 0, 0, 0, 0, 0}),
                  Outcome::Open,
                  Bytes({4, 1, 0x03, 0xE3, 0, 0, 0, 1}) + "proxyuser" + Bytes({0}) +
                      "mail.example.test" + Bytes({0}),
                  ""},
        SocksCase{"Socks4Rejected", 4, AddressTarget(), {}, Bytes({0, 91, 0, 0, 0, 0, 0, 0}),
                  Outcome::Failed,
                  Bytes({4, 1, 0x03, 0xE3, 10, 1, 2, 3}) + "proxyuser" + Bytes({0}), ""},
        SocksCase{"Socks4ShortReply", 4, AddressTarget(), {}, Bytes({0, 90, 0}), Outcome::Failed,
                  Bytes({4, 1, 0x03, 0xE3, 10, 1, 2, 3}) + "proxyuser" + Bytes({0}), ""},
        SocksCase{"Socks5NoAuthName", 5, NameTarget(), {},
                  Bytes({5, 0}) + Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34}) + "+OK",
                  Outcome::Open, kSocks5Greeting + kSocks5NameRequest, "+OK"},
        SocksCase{"Socks5BoundName", 5, NameTarget(), {},
                  Bytes({5, 0}) + Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0, 1}) + "+OK",
                  Outcome::Open, kSocks5Greeting + kSocks5NameRequest, "+OK"},
        SocksCase{"Socks5BoundIPv6", 5, NameTarget(), {},
                  Bytes({5, 0}) + Bytes({5, 0, 0, 4}) + std::string(18, '\0') + "+OK",
                  Outcome::Open, kSocks5Greeting + kSocks5NameRequest, "+OK"},
        SocksCase{"Socks5Address", 5, AddressTarget(), {},
                  Bytes({5, 0}) + Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), Outcome::Open,
                  kSocks5Greeting + Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x03, 0xE3}), ""},
        SocksCase{"Socks5UserPass", 5, NameTarget(), {},
                  Bytes({5, 2}) + Bytes({1, 0}) + Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
                  Outcome::Open, kSocks5Greeting + kUserPass + kSocks5NameRequest, ""},
        SocksCase{"Socks5UserPassRefused", 5, NameTarget(), {}, Bytes({5, 2}) + Bytes({1, 1}),
                  Outcome::Failed, kSocks5Greeting + kUserPass, ""},
        SocksCase{"Socks5NoAcceptableMethod", 5, NameTarget(), {}, Bytes({5, 0xFF}),
                  Outcome::Failed, kSocks5Greeting, ""},
        SocksCase{"Socks5WrongVersion", 5, NameTarget(), {}, Bytes({4, 0}), Outcome::Failed,
                  kSocks5Greeting, ""},
        SocksCase{"Socks5UnsupportedMethod", 5, NameTarget(), {1, 0}, Bytes({5, 1}),
                  Outcome::Failed, Bytes({5, 2, 1, 0}), ""},
        SocksCase{"Socks5ConnectRefused", 5, NameTarget(), {},
                  Bytes({5, 0}) + Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), Outcome::Failed,
                  kSocks5Greeting + kSocks5NameRequest, Bytes({0, 0, 0, 0, 0, 0})},
        SocksCase{"Socks5UnknownAddressType", 5, NameTarget(), {},
                  Bytes({5, 0}) + Bytes({5, 0, 0, 9}), Outcome::Failed,
                  kSocks5Greeting + kSocks5NameRequest, ""},
        SocksCase{"Socks5BoundAddressCutShort", 5, NameTarget(), {},
                  Bytes({5, 0}) + Bytes({5, 0, 0, 3, 200}) + "short", Outcome::Failed,
                  kSocks5Greeting + kSocks5NameRequest, ""}),
    [](const testing::TestParamInfo<SocksCase>& info) { return info.param.name; });

TEST(ProxyHandshakeTest, Base64FollowsRfc4648) {
    struct Case {
        const char* text;
        const char* encoded;
    };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foobar", "Zm9vYmFy"}, Case{"\xff\xfe", "//4="}}) {
        EXPECT_EQ(ProxyHandshake::Base64(c.text), c.encoded) << c.text;
    }
}

TEST(ProxyHandshakeTest, Socks5MethodNames) {
    EXPECT_EQ(ProxyHandshake::ParseSocks5Methods(" userpass , NONE,chap,gssapi,bogus"),
              (std::vector<uint8_t>{2, 0, 3, 1}));
    EXPECT_TRUE(ProxyHandshake::ParseSocks5Methods("").empty());
}

}  // namespace
}  // namespace harbolinth
