#include "netsvc/ProxyConfigHelper.h"

#include <gtest/gtest.h>

#include "tests/netsvc/NetTestSupport.h"

namespace harbolinth {
namespace {

using test::ScopedVariable;

TEST(ProxyConfigHelperTest, SystemProxyOfTheEnvironmentIsFound) {
    ScopedVariable https("https_proxy", "http://127.0.0.1:3129");
    ScopedVariable http("http_proxy", nullptr);
    ScopedVariable all("all_proxy", nullptr);
    ScopedVariable bypass("no_proxy", "direct.example,.inside.example");
    const struct {
        const char* target;
        int32_t accessType;
        const char* proxy;
    } cases[] = {
        {"https://updates.example/", ProxyConfigHelper::kNamedProxy, "http://127.0.0.1:3129"},
        {"https://direct.example/", ProxyConfigHelper::kNoProxy, ""},
        {"https://www.inside.example/", ProxyConfigHelper::kNoProxy, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ProxyConfigHelper config;
        EXPECT_EQ(ProxyConfigHelper::QueryActiveUserProxyConfig(QUrl(c.target), {}, config), S_OK);
        EXPECT_EQ(config.accessType, c.accessType);
        EXPECT_EQ(config.proxy, QString(c.proxy));
        if (c.accessType == ProxyConfigHelper::kNamedProxy) {
            EXPECT_EQ(config.bypass, "direct.example,.inside.example");
            EXPECT_EQ(config.networkProxy.type(), QNetworkProxy::HttpProxy);
            EXPECT_EQ(config.networkProxy.port(), 3129);
        }
    }
}

TEST(ProxyConfigHelperTest, ProgramsOwnProxyComesFirstWhenQtSpeaksIt) {
    ScopedVariable https("https_proxy", "http://127.0.0.1:3129");
    const struct {
        int32_t type;
        const char* server;
        int32_t port;
        const char* proxy;
        QNetworkProxy::ProxyType networkType;
    } cases[] = {
        {ProxySettings::kHttp, "proxy.example", 8080, "http://proxy.example:8080",
         QNetworkProxy::HttpProxy},
        {ProxySettings::kSocks5, "127.0.0.1", 1080, "socks5://127.0.0.1:1080",
         QNetworkProxy::Socks5Proxy},
        // Qt has no SOCKS 4, and a telnet proxy relays nothing: the system's proxy is taken.
        {ProxySettings::kSocks4, "127.0.0.1", 1080, "http://127.0.0.1:3129",
         QNetworkProxy::HttpProxy},
        {ProxySettings::kTelnet, "127.0.0.1", 23, "http://127.0.0.1:3129",
         QNetworkProxy::HttpProxy},
        {ProxySettings::kNone, "", 0, "http://127.0.0.1:3129", QNetworkProxy::HttpProxy},
        // A setting without a server names no proxy.
        {ProxySettings::kHttp, "", 8080, "http://127.0.0.1:3129", QNetworkProxy::HttpProxy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        ProxySettings own;
        own.type = c.type;
        own.server = c.server;
        own.port = c.port;
        own.userName = "dave";
        own.password = "pw";
        ProxyConfigHelper config;
        ASSERT_EQ(ProxyConfigHelper::QueryActiveUserProxyConfig(QUrl("https://updates.example/"),
                                                                own, config),
                  S_OK);
        EXPECT_EQ(config.accessType, ProxyConfigHelper::kNamedProxy);
        EXPECT_EQ(config.proxy, QString(c.proxy));
        EXPECT_EQ(config.networkProxy.type(), c.networkType);
        EXPECT_FALSE(config.proxy.contains("pw"));
    }
}

TEST(ProxyConfigHelperTest, NoProxyAnywhereGoesDirect) {
    ScopedVariable https("https_proxy", nullptr);
    ScopedVariable http("http_proxy", nullptr);
    ScopedVariable all("all_proxy", nullptr);
    ProxyConfigHelper config;
    ASSERT_EQ(ProxyConfigHelper::QueryActiveUserProxyConfig(QUrl("https://updates.example/"), {},
                                                            config),
              S_OK);
    EXPECT_EQ(config.accessType, ProxyConfigHelper::kNoProxy);
    EXPECT_EQ(config.networkProxy.type(), QNetworkProxy::NoProxy);
}

}  // namespace
}  // namespace harbolinth
