#include "mail/net/ProxyAddress.h"

#include <gtest/gtest.h>

namespace harbolinth {
namespace {

TEST(ProxyAddressTest, ProxyTextForms) {
    struct Case {
        const char* text;
        int defaultPort;
        bool valid;
        const char* host;
        int port;
        const char* user;
    };
    const Case cases[] = {
        {"proxy.test:3128", 80, true, "proxy.test", 3128, ""},
        {"proxy.test", 1080, true, "proxy.test", 1080, ""},
        {"HTTP://proxy.test:8080/some/path", 80, true, "proxy.test", 8080, ""},
        {"http://proxy.test/path:99", 80, true, "proxy.test", 80, ""},
        {"joe@proxy.test:1081", 1080, true, "proxy.test", 1081, "joe"},
        {"http://joe@proxy.test:8080/", 80, true, "proxy.test", 8080, "joe"},
        {"127.0.0.1:8888", 80, true, "127.0.0.1", 8888, ""},
        // Without "http://" a slash is part of the text and makes no port.
        {"proxy.test:80/x", 80, false, "", 0, ""},
        {"proxy.test:", 80, false, "", 0, ""},
        {"proxy.test:0", 80, false, "", 0, ""},
        {"proxy.test:65536", 80, false, "", 0, ""},
        {":8080", 80, false, "", 0, ""},
        {"", 80, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        ProxyAddress address;
        ASSERT_EQ(ProxyAddress::Parse(c.text, c.defaultPort, address), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.user, c.user) << c.text;
    }
}

}  // namespace
}  // namespace harbolinth
