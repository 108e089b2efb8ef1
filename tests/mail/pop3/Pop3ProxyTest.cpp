/*
 * Integration tests that run the POP3 client through a local ProxyServer relay, toward SOCKS 4,
 * SOCKS 5 with a password, and HTTP proxies. Pop3ProxyTest::Parameters builds the relay's settings
 * for a case, and Environment supplies the proxy credentials, which ScopedEnvironment sets as
 * environment variables for one test. A successful case refreshes, retrieves an attachment,
 * deletes it and checks the deletion after a new login. The refusal cases point the HTTP proxy at
 * a forbidden port and check how the failure is reported.
 */
#include "mail/pop3/POP3.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

#include "Pop3MailEnvFixture.h"
#include "mail/mime/MimeDecoder.h"
#include "mail/net/ProxyServer.h"

namespace harbolinth {
namespace {

using test::ReadFile;

// Relay settings in the environment for the length of one test.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::map<std::string, std::string> values)
        : values_(std::move(values)) {
        // Sets each given variable, overwriting any value already present.
        for (const auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // Unsets every variable named in values_.
        for (const auto& entry : values_) ::unsetenv(entry.first.c_str());
    }

private:
    std::map<std::string, std::string> values_;
};

// Selects the proxy the relay uses; the Auth kinds are the proxy ports that require credentials.
enum class Proxy { Socks, SocksAuth, Http, HttpAuth };

struct ProxyCase {
    const char* name;
    Proxy proxy;
    // SOCKS version passed to the relay; the HTTP cases use 0.
    int socksVersion;
    bool implicitTls;  // else port 110 with STLS through the tunnel
    std::map<std::string, std::string> environment;  // "$USER", "$PASSWORD": the proxy's
};

// Names the case in test listings.
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class Pop3ProxyTest : public test::Pop3MailEnvFixture<testing::TestWithParam<ProxyCase>> {
protected:
    RelayParameters Parameters(const ProxyCase& c, int destinationPort) const {
        RelayParameters parameters;
        // Http and HttpAuth choose the HTTP method; both SOCKS kinds choose SOCKS.
        const bool http = c.proxy == Proxy::Http || c.proxy == Proxy::HttpAuth;
        parameters.method = http ? RelayParameters::kMethodHttp : RelayParameters::kMethodSocks;
        parameters.socksVersion = c.socksVersion;
        // Each Proxy kind maps to its own port in the mail environment, with HttpAuth taking the
        // final branch.
        const int port = c.proxy == Proxy::Socks       ? Env().socksPort
                         : c.proxy == Proxy::SocksAuth ? Env().socksAuthPort
                         : c.proxy == Proxy::Http      ? Env().httpProxyPort
                                                       : Env().httpProxyAuthPort;
        parameters.proxy = Env().proxyHost + ":" + std::to_string(port);
        // dante takes SOCKS 4 only with an address; the certificate names the address too.
        parameters.destinationHost = c.socksVersion == 4 ? Env().ip : Env().host;
        parameters.destinationPort = destinationPort;
        // Any free port; the client connects to the one the relay took.
        parameters.listenPort = 0;
        return parameters;
    }

    // Copies the case's variables and replaces the $USER and $PASSWORD placeholders with the
    // environment's proxy credentials, which are read from Env() at run time.
    std::map<std::string, std::string> Environment(const ProxyCase& c) const {
        auto values = c.environment;
        for (auto& [name, value] : values) {
            if (value == "$USER") value = Env().proxyUser;
            if (value == "$PASSWORD") value = Env().proxyPassword;
        }
        return values;
    }
};

TEST_P(Pop3ProxyTest, RefreshRetrieveAndDeleteThroughTheRelay) {
    const ProxyCase& c = GetParam();
    // The credentials stay set for the whole test, covering every connection the relay makes.
    ScopedEnvironment environment(Environment(c));
    const std::string attachment = test::SampleBytes(100000);
    const std::string name = "proxied-" + tag_ + ".bin/1/0/0";
    AddMail(name, "Fri, 04 Jan 2024 10:00:00 +0800", attachment);
    ASSERT_NO_FATAL_FAILURE(Deliver());

    // The relay's destination is the real POP3 port; the client itself is given a loopback address
    // and the relay object.
    const int serverPort = c.implicitTls ? Env().pop3sPort : Env().pop3Port;
    ProxyServer relay;
    relay.Configure(Parameters(c, serverPort));
    POP3 pop3;
    ASSERT_EQ(pop3.Configure("127.0.0.1", serverPort + 2000, address_, password_, indexPath_,
                             c.implicitTls ? 1 : 0, &relay),
              0);
    ASSERT_EQ(pop3.Refresh(), 0);
    // A 64-character fingerprint shows that TLS reached the mail server through the tunnel.
    EXPECT_EQ(pop3.PeerFingerprint().size(), 64u);
    const auto own = Own(pop3);
    ASSERT_EQ(own.count(name), 1u);

    const std::string path = dir_.PathOf("proxied.tmp");
    // 100000 attachment bytes are retrieved through the relay and decoded back, to compare them
    // with the original.
    ASSERT_EQ(pop3.Retrieve(path, own.at(name).number), 0);
    const std::string extracted = dir_.PathOf("proxied.bin");
    EXPECT_EQ(MimeDecoder::ExtractAttachment(path, extracted), S_OK);
    EXPECT_EQ(ReadFile(extracted), attachment);

    ASSERT_EQ(pop3.Delete(own.at(name).number), 1);
    // QUIT must have reached the server through the relay before the relay stopped.
    EXPECT_EQ(pop3.Quit(), 0);
    // A new login through the relay must no longer list the mail.
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(Own(pop3).count(name), 0u);
    EXPECT_EQ(pop3.Quit(), 0);
}

// Socks4 uses implicit TLS without credentials, Socks5WithPassword uses STLS on port 110, and the
// HTTP case authenticates and uses implicit TLS.
INSTANTIATE_TEST_SUITE_P(
    Proxies, Pop3ProxyTest,
    testing::Values(ProxyCase{"Socks4", Proxy::Socks, 4, true, {}},
                    ProxyCase{"Socks5WithPassword", Proxy::SocksAuth, 5, false,
                              {{"SOCKS5_USER", "$USER"}, {"SOCKS5_PASSWD", "$PASSWORD"}}},
                    ProxyCase{"HttpConnectAfterBasicChallenge", Proxy::HttpAuth, 0, true,
                              {{"HTTP_PROXY_USER", "$USER"},
                               {"HTTP_PROXY_PASSWORD", "$PASSWORD"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reuses the Parameters and Environment helpers for cases whose tunnel is refused.
class Pop3ProxyRefusalTest : public Pop3ProxyTest {};

// A port the HTTP proxy does not allow: it answers 403 and the relay gives up.
constexpr int kForbiddenPort = 2525;

TEST_P(Pop3ProxyRefusalTest, RefusedTunnelIsAFailedLogin) {
    const ProxyCase& c = GetParam();
    ScopedEnvironment environment(Environment(c));
    ProxyServer relay;
    relay.Configure(Parameters(c, kForbiddenPort));
    POP3 pop3;
    ASSERT_EQ(pop3.Configure("127.0.0.1", kForbiddenPort + 2000, address_, password_, indexPath_,
                             c.implicitTls ? 1 : 0, &relay),
              0);
    // The refused tunnel ends the refresh with -1 and leaves no mails.
    EXPECT_EQ(pop3.Refresh(), -1);
    EXPECT_FALSE(pop3.HasMails());
    // The user is told about the mail server behind the proxy, and what the proxy did.
    const ConnectionFailure failure = pop3.LastFailure();
    EXPECT_EQ(failure.cause, ConnectionFailure::Cause::ProxyRefused);
    // The failure reports the mail server's port, kForbiddenPort, not the relay's, and marks that
    // the connection went through a proxy.
    EXPECT_EQ(failure.port, kForbiddenPort);
    EXPECT_TRUE(failure.throughProxy);
}

// Both HTTP cases run without credentials, one over STLS and one with implicit TLS, so the refusal
// is checked on both paths.
INSTANTIATE_TEST_SUITE_P(Proxies, Pop3ProxyRefusalTest,
                         testing::Values(ProxyCase{"HttpForbidden", Proxy::Http, 0, false, {}},
                                         ProxyCase{"HttpForbiddenTls", Proxy::Http, 0, true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace harbolinth
