#include "netsvc/HttpRequestor.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QTcpSocket>
#include <optional>

#include "netsvc/core/HttpResult.h"
#include "tests/netsvc/ServerFixture.h"

namespace harbolinth {
namespace {

using test::LogCapture;
using test::RunUntil;

constexpr std::chrono::milliseconds kShortTimeout{400};

// What came back to one request's completion, and how often it was called.
struct Outcome {
    int calls = 0;
    HRESULT result = 1;
    QByteArray body;
    QList<QByteArray> cookies;

    HttpRequestor::Completion Completion() {
        return [this](HRESULT r, const QByteArray& b, const QList<QByteArray>& c) {
            ++calls;
            result = r;
            body = b;
            cookies = c;
        };
    }
};

class HttpRequestorTest : public test::ServerFixture {
protected:
    // Sends one GET to origin + path and waits for its completion.
    Outcome Get(const QString& origin, const QString& path, qint64 maxLength = 0,
                const ProxySettings& proxy = {}) {
        HttpRequestor requestor;
        requestor.SetTimeouts(kShortTimeout, kShortTimeout);
        requestor.SetProxySettings(proxy);
        Outcome outcome;
        EXPECT_EQ(requestor.Init(origin, true), S_OK);
        EXPECT_EQ(requestor.SendRequest(path, "GET", {}, {}, outcome.Completion(), maxLength), S_OK);
        EXPECT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
        // A second call would come from the same event loop: give it its chance.
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome.calls, 1);
        return outcome;
    }

    static uint32_t Code(HRESULT hr) { return static_cast<uint32_t>(hr); }
};

TEST_F(HttpRequestorTest, AnswersMapToTheProgramsResults) {
    trusted_->Put("/files/plain.txt", "hello");
    const struct {
        const char* path;
        uint32_t result;
        const char* body;
    } cases[] = {
        {"/files/plain.txt", 0, "hello"},
        {"/files/plain.txt?x=1", 0, "hello"},
        {"/redirect/files/plain.txt", 0, "hello"},
        {"/empty/", 0, ""},
        {"/files/missing.txt", 0x804F0068u, nullptr},
        {"/status/404/x", 0x804F0068u, nullptr},
        {"/status/500/x", 0x804F00C8u, nullptr},
        {"/status/505/x", 0x804F00CDu, nullptr},
        {"/status/400/x", 0x804F0064u, nullptr},
        // Not one of the statuses whose body is an answer, and outside 400 to 505.
        {"/status/204/x", 0x804F0000u, nullptr},
        {"/status/399/x", 0x804F0000u, nullptr},
        {"/status/506/x", 0x804F0000u, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        const Outcome outcome = Get(trusted_->Origin(), c.path);
        EXPECT_EQ(Code(outcome.result), c.result);
        if (c.body) {
            EXPECT_EQ(outcome.body, QByteArray(c.body));
        }
        const auto statusLines = log->Matching("Http Response Error: Context = 0x");
        EXPECT_EQ(statusLines.size(), c.result == 0 ? 0u : 1u);
    }
}

TEST_F(HttpRequestorTest, StatusFailureIsLoggedWithItsCode) {
    LogCapture log;
    Get(trusted_->Origin(), "/status/404/x");
    const auto lines = log->Matching("Http Response Error");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WinHttpCallback: Http Response Error: Context = 0x"), std::string::npos);
    EXPECT_NE(lines[0].find(", Http Status Code = 404"), std::string::npos);
}

TEST_F(HttpRequestorTest, MaximumLengthEndsTheRequestOnceReached) {
    trusted_->Put("/files/short.txt", QByteArray(999, 's'));
    trusted_->Put("/files/exact.txt", QByteArray(1000, 'e'));
    const struct {
        const char* path;
        qint64 limit;
        int length;
    } cases[] = {
        // The server never ends this body: only the limit ends the request.
        {"/endless/", 1000, 1000},
        {"/endless/", 1, 1},
        {"/files/short.txt", 1000, 999},
        {"/files/exact.txt", 1000, 1000},
        {"/files/exact.txt", 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        const Outcome outcome = Get(trusted_->Origin(), c.path, c.limit);
        EXPECT_EQ(outcome.result, S_OK);
        EXPECT_EQ(outcome.body.size(), c.length);
    }
}

TEST_F(HttpRequestorTest, TransportFailuresMapToTheProgramsResults) {
    const struct {
        const char* name;
        QString origin;
        const char* path;
        uint32_t result;
    } cases[] = {
        {"stalls before answering", trusted_->Origin(), "/stall/", 0x804F2EE2u},
        {"stalls within the body", trusted_->Origin(), "/stall-body/", 0x804F2EE2u},
        {"self-signed certificate", selfSigned_->Origin(), "/files/x", 0x804F2F8Fu},
        {"certificate of another name", wrongName_->Origin("127.0.0.2"), "/files/x", 0x804F2F8Fu},
        {"nothing listens", "https://127.0.0.1:" + QString::number(ClosedPort()), "/x",
         0x804F2EFDu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const Outcome outcome = Get(c.origin, c.path);
        EXPECT_EQ(Code(outcome.result), c.result);
        EXPECT_EQ(log->Matching("WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, WinHttpError = ").size(), 1u);
    }
}

TEST_F(HttpRequestorTest, CookiesAreReportedButNeverSentBack) {
    const Outcome direct = Get(trusted_->Origin(), "/cookies/");
    EXPECT_EQ(direct.result, S_OK);
    EXPECT_EQ(direct.cookies, (QList<QByteArray>{"a=1", "b=2"}));

    const Outcome redirected = Get(trusted_->Origin(), "/redirect/cookies/");
    EXPECT_EQ(redirected.result, S_OK);
    EXPECT_EQ(redirected.cookies, (QList<QByteArray>{"a=1", "b=2"}));

    Get(trusted_->Origin(), "/files/after-cookies");
    for (const QString& line : trusted_->Requests()) {
        EXPECT_TRUE(line.contains("cookie=- ")) << line.toStdString();
        EXPECT_TRUE(line.endsWith("agent=Harbolinth Http Agent 1.0")) << line.toStdString();
    }
}

TEST_F(HttpRequestorTest, AddressesThatCannotBeUsedFailInit) {
    const char* addresses[] = {"", "no address", "ftp://localhost/", "https://",
                               "https://user:secret-word@localhost/"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        LogCapture log;
        HttpRequestor requestor;
        EXPECT_EQ(Code(requestor.Init(address, false)), 0x804F2EE5u);
        EXPECT_EQ(log->Matching("HttpRequestor: WinHttpCrackUrl Failed: WinHttpError = ").size(), 1u);
        Outcome outcome;
        EXPECT_LT(requestor.SendRequest("/x", "GET", {}, {}, outcome.Completion()), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome.calls, 0);
        EXPECT_TRUE(log->Matching("secret-word").empty());
    }
}

TEST_F(HttpRequestorTest, PathsThatLeaveTheServerAreRefused) {
    const char* paths[] = {"//127.0.0.2/x", "x", "", "/a b"};
    HttpRequestor requestor;
    ASSERT_EQ(requestor.Init(trusted_->Origin(), false), S_OK);
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        LogCapture log;
        Outcome outcome;
        EXPECT_EQ(Code(requestor.SendRequest(path, "GET", {}, {}, outcome.Completion())),
                  0x804F2EE5u);
        EXPECT_EQ(log->Matching("WinHttpOpenRequest Failed: WinHttpError = ").size(), 1u);
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome.calls, 0);
    }
}

TEST_F(HttpRequestorTest, RequestsInFlightAreDroppedWithTheRequestor) {
    Outcome outcome;
    {
        HttpRequestor requestor;
        ASSERT_EQ(requestor.Init(trusted_->Origin(), true), S_OK);
        ASSERT_EQ(requestor.SendRequest("/stall/", "GET", {}, {}, outcome.Completion()), S_OK);
        ASSERT_EQ(requestor.SendRequest("/files/x", "GET", {}, {}, outcome.Completion()), S_OK);
        ASSERT_TRUE(RunUntil([&] { return trusted_->Requests().filter("/stall/").size() > 0; }));
    }
    QTest::qWait(50);
    EXPECT_EQ(outcome.calls, 0);
}

TEST_F(HttpRequestorTest, RequestsTakeTheProgramsOwnProxy) {
    ProxySettings socks;
    socks.type = ProxySettings::kSocks5;
    socks.server = env_.proxyHost;
    socks.port = env_.socksPort;
    trusted_->Put("/files/proxied.txt", "through the proxy");
    const Outcome through = Get(trusted_->Origin(), "/files/proxied.txt", 0, socks);
    EXPECT_EQ(through.result, S_OK);
    EXPECT_EQ(through.body, QByteArray("through the proxy"));

    // The same request with a proxy that is not there fails: the proxy is taken, not passed by.
    ProxySettings dead = socks;
    dead.port = ClosedPort();
    const Outcome failed = Get(trusted_->Origin(), "/files/proxied.txt", 0, dead);
    EXPECT_LT(failed.result, 0);
}

// A tinyproxy of the test's own that tunnels to the trusted server only, for a user with a
// password.
class PrivateHttpProxy {
public:
    static constexpr const char* kUser = "carol";
    static constexpr const char* kPassword = "tunnel-secret";

    bool Start(quint16 port, quint16 target) {
        if (!folder_.isValid()) return false;
        port_ = port;
        QFile config(folder_.filePath("tinyproxy.conf"));
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(QString("User tinyproxy\nGroup tinyproxy\nPort %1\nListen 127.0.0.1\n"
                             "Allow 127.0.0.1\nBasicAuth %2 %3\nConnectPort %4\n")
                         .arg(port)
                         .arg(kUser, kPassword)
                         .arg(target)
                         .toUtf8());
        config.close();
        process_.start("/usr/bin/tinyproxy", {"-d", "-c", config.fileName()});
        if (!process_.waitForStarted(10000)) return false;
        return RunUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port_);
            return probe.waitForConnected(200);
        }, 20000);
    }

    ~PrivateHttpProxy() {
        process_.kill();
        process_.waitForFinished(10000);
    }

private:
    QTemporaryDir folder_;
    QProcess process_;
    quint16 port_ = 0;
};

TEST_F(HttpRequestorTest, RequestsTakeAnHttpProxyWithItsLogin) {
    PrivateHttpProxy proxy;
    const quint16 port = ClosedPort();
    ASSERT_TRUE(proxy.Start(port, trusted_->Port()));
    trusted_->Put("/files/tunnelled.txt", "through the tunnel");
    ProxySettings http;
    http.type = ProxySettings::kHttp;
    http.server = "127.0.0.1";
    http.port = port;
    http.userName = PrivateHttpProxy::kUser;
    http.password = PrivateHttpProxy::kPassword;
    LogCapture log;
    const Outcome through = Get(trusted_->Origin(), "/files/tunnelled.txt", 0, http);
    EXPECT_EQ(through.result, S_OK);
    EXPECT_EQ(through.body, QByteArray("through the tunnel"));

    http.password = "wrong";
    const Outcome refused = Get(trusted_->Origin(), "/files/tunnelled.txt", 0, http);
    EXPECT_LT(refused.result, 0);
    EXPECT_TRUE(log->Matching(PrivateHttpProxy::kPassword).empty());
}

TEST_F(HttpRequestorTest, ProxyIsLoggedWithoutItsPassword) {
    LogCapture log;
    ProxySettings http;
    http.type = ProxySettings::kHttp;
    http.server = "127.0.0.1";
    http.port = 3128;
    http.userName = "carol";
    http.password = "proxy-secret";
    HttpRequestor requestor;
    requestor.SetProxySettings(http);
    ASSERT_EQ(requestor.Init("https://localhost:1/", false), S_OK);
    EXPECT_EQ(requestor.GetProxyConfig().accessType, ProxyConfigHelper::kNamedProxy);
    EXPECT_EQ(requestor.GetProxyConfig().proxy, "http://127.0.0.1:3128");
    const auto lines = log->Matching("ProxyType = 3, Proxy = http://127.0.0.1:3128");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(log->Matching("proxy-secret").empty());
}

}  // namespace
}  // namespace harbolinth
