#include "mail/net/ProxyServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

#include "mail/net/DirectTable.h"
#include "mail/net/Socket.h"
#include "tests/mail/net/MailEnv.h"
#include "tests/mail/net/TestListener.h"

namespace harbolinth {
namespace {

using test::MailEnvTest;

// A guard against a relay that never answers, not a measure of anything.
constexpr uint32_t kGuardMs = 30000;

// Relay settings in the environment for the length of one test.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::map<std::string, std::string> values)
        : values_(std::move(values)) {
        for (const auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (const auto& entry : values_) ::unsetenv(entry.first.c_str());
    }

private:
    std::map<std::string, std::string> values_;
};

// Starts the relay and connects a Socket to it the way the mail clients do.
int ConnectThroughRelay(ProxyServer& relay, Socket& socket, bool tls,
                        const std::string& serverName) {
    if (relay.Start() != 0) return -100;
    if (!relay.ReadyEvent().Wait(kGuardMs) || relay.ListenPort() == 0) return -101;
    socket.SetTlsServerName(serverName);
    if (socket.Create() != 0) return -102;
    if (tls && socket.EnableTls() != 0) return -103;
    if (socket.BindLoopback() != 0) return -104;
    relay.ExpectClient(socket.LocalAddress());
    return socket.Connect("127.0.0.1", relay.ListenPort());
}

std::string ReadLine(Socket& socket) {
    std::string text;
    while (text.find("\r\n") == std::string::npos) {
        bool readable = false;
        if (socket.WaitReadable(kGuardMs, readable) != 0 || !readable) break;
        char buffer[512];
        size_t length = sizeof buffer;
        if (socket.Receive(buffer, length) != 0) break;
        if (length == 0 && !socket.IsTlsConnected()) break;
        text.append(buffer, length);
    }
    return text;
}

// To a port of the mail server through the SOCKS 5 proxy that asks for no password.
RelayParameters Socks5To(const test::MailEnv& env, int port) {
    RelayParameters parameters;
    parameters.method = RelayParameters::kMethodSocks;
    parameters.socksVersion = 5;
    parameters.proxy = env.proxyHost + ":" + std::to_string(env.socksPort);
    parameters.destinationHost = env.host;
    parameters.destinationPort = port;
    return parameters;
}

// What the relay's mail client sees when the tunnel could not be opened: the connection
// closes before a byte arrives.
bool EndsWithoutData(Socket& socket) {
    char buffer[64];
    size_t length = sizeof buffer;
    return socket.Receive(buffer, length) == 0 && length == 0;
}

enum class Proxy { Socks, SocksAuth, Http, HttpAuth };

// In a case's environment: the credentials travel in the relay's parameters instead, as the
// account's proxy settings give them.
constexpr const char* kAccountCredentials = "@account";

struct RelayCase {
    const char* name;
    Proxy proxy;
    int socksVersion;
    bool destinationByAddress;
    std::map<std::string, std::string> environment;
    // Why the relay says the tunnel did not open, for the cases that fail.
    ConnectionFailure::Cause failure = ConnectionFailure::Cause::None;
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class RelayTest : public MailEnvTest<testing::TestWithParam<RelayCase>> {
protected:
    RelayParameters Parameters(const RelayCase& c, int destinationPort) const {
        RelayParameters parameters;
        const bool http = c.proxy == Proxy::Http || c.proxy == Proxy::HttpAuth;
        parameters.method = http ? RelayParameters::kMethodHttp : RelayParameters::kMethodSocks;
        parameters.socksVersion = c.socksVersion;
        const int port = c.proxy == Proxy::Socks       ? env_.socksPort
                         : c.proxy == Proxy::SocksAuth ? env_.socksAuthPort
                         : c.proxy == Proxy::Http      ? env_.httpProxyPort
                                                       : env_.httpProxyAuthPort;
        parameters.proxy = env_.proxyHost + ":" + std::to_string(port);
        parameters.destinationHost = c.destinationByAddress ? env_.ip : env_.host;
        parameters.destinationPort = destinationPort;
        if (c.environment.count(kAccountCredentials)) {
            parameters.user = env_.proxyUser;
            parameters.password = env_.proxyPassword;
        }
        return parameters;
    }

    // The values of a case with the mail environment's proxy credentials filled in.
    std::map<std::string, std::string> Environment(const RelayCase& c) const {
        auto values = c.environment;
        values.erase(kAccountCredentials);
        for (auto& [name, value] : values) {
            if (value == "$USER") value = env_.proxyUser;
            if (value == "$PASSWORD") value = env_.proxyPassword;
        }
        return values;
    }
};

class RelayOpensTest : public RelayTest {};

TEST_P(RelayOpensTest, Pop3sGreetingArrivesThroughTheTunnelTwice) {
    const RelayCase& c = GetParam();
    ScopedEnvironment environment(Environment(c));
    ProxyServer relay;
    relay.Configure(Parameters(c, env_.pop3sPort));
    // The second run of the same relay starts from what the first one learnt.
    for (int run = 0; run < 2; ++run) {
        Socket socket;
        ASSERT_EQ(ConnectThroughRelay(relay, socket, true, env_.host), 0) << "run " << run;
        EXPECT_EQ(relay.Start(), ThreadBase::kAlreadyRunning);
        EXPECT_EQ(socket.VerifyError(), 0);
        EXPECT_EQ(ReadLine(socket).substr(0, 3), "+OK") << "run " << run;
        size_t length = 6;
        ASSERT_EQ(socket.Send("QUIT\r\n", length), 0);
        EXPECT_EQ(ReadLine(socket).substr(0, 3), "+OK");
        socket.Close();
        ASSERT_TRUE(relay.ExitedEvent().Wait(kGuardMs));
        EXPECT_EQ(relay.ExitCode(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, RelayOpensTest,
    testing::Values(
        RelayCase{"Socks5", Proxy::Socks, 5, false, {}},
        RelayCase{"Socks5WithPassword", Proxy::SocksAuth, 5, false,
                  {{"SOCKS5_USER", "$USER"}, {"SOCKS5_PASSWD", "$PASSWORD"}}},
        RelayCase{"Socks5ToAnAddress", Proxy::Socks, 5, true, {}},
        RelayCase{"Socks4ToAnAddress", Proxy::Socks, 4, true, {}},
        // dante refuses the 4A form that a name needs; the name is then resolved here.
        RelayCase{"Socks4ToAName", Proxy::Socks, 4, false, {}},
        RelayCase{"HttpConnect", Proxy::Http, 0, false, {}},
        RelayCase{"HttpConnectAfterBasicChallenge", Proxy::HttpAuth, 0, false,
                  {{"HTTP_PROXY_USER", "$USER"}, {"HTTP_PROXY_PASSWORD", "$PASSWORD"}}},
        RelayCase{"Socks5WithTheAccountsPassword", Proxy::SocksAuth, 5, false,
                  {{kAccountCredentials, ""}, {"SOCKS5_PASSWD", "wrong"}}},
        RelayCase{"HttpConnectWithTheAccountsPassword", Proxy::HttpAuth, 0, false,
                  {{kAccountCredentials, ""}}}),
    [](const testing::TestParamInfo<RelayCase>& info) { return info.param.name; });

// A port the HTTP proxy does not allow: it answers 403.
constexpr int kForbiddenPort = 2525;

class RelayFailsTest : public RelayTest {};

TEST_P(RelayFailsTest, MailClientSeesTheConnectionCloseAndTheRunFails) {
    const RelayCase& c = GetParam();
    ScopedEnvironment environment(Environment(c));
    ProxyServer relay;
    const bool forbidden = std::string(c.name) == "HttpForbiddenPort";
    relay.Configure(Parameters(c, forbidden ? kForbiddenPort : env_.pop3sPort));
    Socket socket;
    ASSERT_EQ(ConnectThroughRelay(relay, socket, false, env_.host), 0);
    EXPECT_TRUE(EndsWithoutData(socket));
    ASSERT_TRUE(relay.ExitedEvent().Wait(kGuardMs));
    EXPECT_EQ(relay.ExitCode(), -1);
    EXPECT_EQ(relay.TunnelFailure(), c.failure);
}

using Cause = ConnectionFailure::Cause;

INSTANTIATE_TEST_SUITE_P(
    Proxies, RelayFailsTest,
    testing::Values(
        RelayCase{"HttpForbiddenPort", Proxy::Http, 0, false, {}, Cause::ProxyRefused},
        RelayCase{"HttpWrongPassword", Proxy::HttpAuth, 0, false,
                  {{"HTTP_PROXY_USER", "$USER"}, {"HTTP_PROXY_PASSWORD", "wrong"}},
                  Cause::ProxyLoginRefused},
        RelayCase{"HttpChallengeWithoutPassword", Proxy::HttpAuth, 0, false, {},
                  Cause::ProxyLoginRefused},
        RelayCase{"Socks5WrongPassword", Proxy::SocksAuth, 5, false,
                  {{"SOCKS5_USER", "$USER"}, {"SOCKS5_PASSWD", "wrong"}}, Cause::ProxyLoginRefused},
        RelayCase{"Socks5OnlyWithoutAuthentication", Proxy::SocksAuth, 5, false,
                  {{"SOCKS5_AUTH", "none"}}, Cause::ProxyLoginRefused}),
    [](const testing::TestParamInfo<RelayCase>& info) { return info.param.name; });

class RelayClientTest : public MailEnvTest<> {};

// Any program on this machine can connect to the relay's port. One that comes before the
// mail client gets nothing, and the client still gets its tunnel.
TEST_F(RelayClientTest, StrangerConnectingFirstGetsNothingAndTheClientItsTunnel) {
    ProxyServer relay;
    // The plain port greets at once: a stranger let through would read it.
    relay.Configure(Socks5To(env_, env_.pop3Port));
    ASSERT_EQ(relay.Start(), 0);
    ASSERT_TRUE(relay.ReadyEvent().Wait(kGuardMs));

    Socket client;
    ASSERT_EQ(client.Create(), 0);
    ASSERT_EQ(client.BindLoopback(), 0);
    relay.ExpectClient(client.LocalAddress());

    Socket stranger;
    ASSERT_EQ(stranger.Create(), 0);
    ASSERT_EQ(stranger.Connect("127.0.0.1", relay.ListenPort()), 0);
    EXPECT_TRUE(EndsWithoutData(stranger));

    ASSERT_EQ(client.Connect("127.0.0.1", relay.ListenPort()), 0);
    EXPECT_EQ(ReadLine(client).substr(0, 3), "+OK");
    client.Close();
    ASSERT_TRUE(relay.ExitedEvent().Wait(kGuardMs));
    EXPECT_EQ(relay.ExitCode(), 0);
}

class RelayDirectTest : public MailEnvTest<> {
protected:
    void TearDown() override { DirectTable::Shared().Clear(); }
};

TEST_F(RelayDirectTest, DestinationInTheDirectListSkipsTheProxy) {
    // "localhost" is in the server certificate and used by no other relay test, so the
    // shared table cannot change another test's path.
    ScopedEnvironment environment(
        std::map<std::string, std::string>{{"SOCKS5_DIRECT", "localhost"}});
    RelayParameters parameters;
    parameters.method = RelayParameters::kMethodSocks;
    parameters.socksVersion = 5;
    parameters.proxy = "127.0.0.1:1";  // no proxy there
    parameters.destinationHost = "localhost";
    parameters.destinationPort = env_.pop3sPort;
    ProxyServer relay;
    relay.Configure(parameters);
    Socket socket;
    ASSERT_EQ(ConnectThroughRelay(relay, socket, true, "localhost"), 0);
    EXPECT_EQ(ReadLine(socket).substr(0, 3), "+OK");
}

class RelayStopTest : public MailEnvTest<> {};

TEST_F(RelayStopTest, TerminateDuringTheCopyClosesTheClientsConnection) {
    ProxyServer relay;
    relay.Configure(Socks5To(env_, env_.pop3sPort));
    Socket socket;
    ASSERT_EQ(ConnectThroughRelay(relay, socket, true, env_.host), 0);
    ASSERT_EQ(ReadLine(socket).substr(0, 3), "+OK");
    EXPECT_NE(relay.Terminate(), 0);
    ASSERT_TRUE(relay.ExitedEvent().Wait(kGuardMs));
    bool readable = false;
    ASSERT_EQ(socket.WaitReadable(kGuardMs, readable), 0);
    EXPECT_TRUE(readable);
    char buffer[16];
    size_t length = sizeof buffer;
    EXPECT_EQ(socket.Receive(buffer, length), 1);  // the TLS peer closed
}

TEST(RelayStopLocalTest, TerminateWhileListeningEndsTheRunAndSignalsReady) {
    ProxyServer relay;
    RelayParameters parameters;
    parameters.method = RelayParameters::kMethodHttp;
    parameters.proxy = "127.0.0.1:1";
    parameters.destinationHost = "mail.example.test";
    parameters.destinationPort = 995;
    relay.Configure(parameters);
    ASSERT_EQ(relay.Start(), 0);
    ASSERT_TRUE(relay.ReadyEvent().Wait(kGuardMs));
    EXPECT_NE(relay.ListenPort(), 0);
    relay.Terminate();
    ASSERT_TRUE(relay.ExitedEvent().Wait(kGuardMs));
    EXPECT_EQ(relay.ExitCode(), -1);
    EXPECT_TRUE(relay.ReadyEvent().Wait(0));
    // A terminated relay runs again.
    ASSERT_EQ(relay.Start(), 0);
    ASSERT_TRUE(relay.ReadyEvent().Wait(kGuardMs));
    relay.Terminate();
    ASSERT_TRUE(relay.ExitedEvent().Wait(kGuardMs));
}

TEST(RelayStopLocalTest, ReadySignalOfAnEarlierRunDoesNotAnswerForTheNext) {
    ProxyServer relay;
    RelayParameters parameters;
    parameters.method = RelayParameters::kMethodHttp;
    parameters.proxy = "127.0.0.1:1";
    parameters.destinationHost = "mail.example.test";
    parameters.destinationPort = 995;
    relay.Configure(parameters);
    ASSERT_EQ(relay.Start(), 0);
    ASSERT_TRUE(relay.ReadyEvent().Wait(kGuardMs));
    relay.Terminate();
    // The run's second signal is left for nobody, as a client whose connect failed leaves it.
    ASSERT_TRUE(relay.ExitedEvent().Wait(kGuardMs));
    ASSERT_EQ(relay.Start(), 0);
    ASSERT_TRUE(relay.ReadyEvent().Wait(kGuardMs));
    Socket socket;
    ASSERT_EQ(socket.Create(), 0);
    EXPECT_EQ(socket.Connect("127.0.0.1", relay.ListenPort()), 0);
    relay.Terminate();
}

TEST(RelayStopLocalTest, TerminateWhileTheProxyStallsEndsTheRun) {
    platform::Event reached(true, false);
    platform::Event release(true, false);
    test::TestListener stallingProxy([&](int) {
        reached.Set();
        release.Wait(kGuardMs);
    });
    ProxyServer relay;
    RelayParameters parameters;
    parameters.method = RelayParameters::kMethodSocks;
    parameters.socksVersion = 5;
    parameters.proxy = "127.0.0.1:" + std::to_string(stallingProxy.Port());
    parameters.destinationHost = "mail.example.test";
    parameters.destinationPort = 995;
    relay.Configure(parameters);
    Socket socket;
    ASSERT_EQ(ConnectThroughRelay(relay, socket, false, ""), 0);
    ASSERT_TRUE(reached.Wait(kGuardMs));  // the relay waits for the SOCKS answer now
    relay.Terminate();
    EXPECT_TRUE(EndsWithoutData(socket));
    ASSERT_TRUE(relay.ExitedEvent().Wait(kGuardMs));
    EXPECT_EQ(relay.ExitCode(), -1);
    release.Set();
}

TEST(RelayStopLocalTest, ListensOnLoopbackOnly) {
    ProxyServer relay;
    RelayParameters parameters;
    parameters.method = RelayParameters::kMethodHttp;
    parameters.proxy = "127.0.0.1:1";
    parameters.destinationHost = "mail.example.test";
    parameters.destinationPort = 995;
    relay.Configure(parameters);
    ASSERT_EQ(relay.Start(), 0);
    ASSERT_TRUE(relay.ReadyEvent().Wait(kGuardMs));
    // Another address of this machine's loopback network is not the relay's.
    Socket other;
    ASSERT_EQ(other.Create(), 0);
    EXPECT_EQ(other.Connect("127.0.0.2", relay.ListenPort()), wsa::kConnectionRefused);
    relay.Terminate();
}

}  // namespace
}  // namespace harbolinth
