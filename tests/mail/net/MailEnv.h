#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace harbolinth::test {

// The servers that tests/mailenv/mailenv.sh runs, as its "env" command exports them.
struct MailEnv {
    std::string host;       // the mail host name, in /etc/hosts and in the certificate
    std::string ip;
    std::string mailenvDir;
    int pop3Port = 0;
    int pop3sPort = 0;
    int smtpsPort = 0;
    int submissionPort = 0;
    std::string proxyHost;
    int socksPort = 0;
    int socksAuthPort = 0;
    int httpProxyPort = 0;
    int httpProxyAuthPort = 0;
    std::string proxyUser;
    std::string proxyPassword;

    // False when a variable is missing.
    bool Load() {
        bool complete = true;
        auto text = [&](const char* name) {
            const char* value = std::getenv(name);
            if (value == nullptr || *value == '\0') complete = false;
            return std::string(value ? value : "");
        };
        auto number = [&](const char* name) { return std::atoi(text(name).c_str()); };
        host = text("HARBOLINTH_TEST_MAIL_HOST");
        ip = text("HARBOLINTH_TEST_MAIL_IP");
        mailenvDir = text("HARBOLINTH_TEST_MAILENV_DIR");
        pop3Port = number("HARBOLINTH_TEST_POP3_PORT");
        pop3sPort = number("HARBOLINTH_TEST_POP3S_PORT");
        smtpsPort = number("HARBOLINTH_TEST_SUBMISSIONS_PORT");
        submissionPort = number("HARBOLINTH_TEST_SUBMISSION_PORT");
        proxyHost = text("HARBOLINTH_TEST_PROXY_HOST");
        socksPort = number("HARBOLINTH_TEST_SOCKS_PORT");
        socksAuthPort = number("HARBOLINTH_TEST_SOCKS_AUTH_PORT");
        httpProxyPort = number("HARBOLINTH_TEST_HTTP_PROXY_PORT");
        httpProxyAuthPort = number("HARBOLINTH_TEST_HTTP_PROXY_AUTH_PORT");
        proxyUser = text("HARBOLINTH_TEST_PROXY_USER");
        proxyPassword = text("HARBOLINTH_TEST_PROXY_PASSWORD");
        text("SSL_CERT_FILE");
        return complete;
    }
};

// A fixture for tests against the real servers. Without the environment of
// `eval "$(tests/mailenv/mailenv.sh env)"` they fail, unless HARBOLINTH_NO_MAILENV=1 says
// that no mail environment is expected here.
template <class Base = testing::Test>
class MailEnvTest : public Base {
protected:
    void SetUp() override {
        if (env_.Load()) return;
        const char* optOut = std::getenv("HARBOLINTH_NO_MAILENV");
        if (optOut != nullptr && std::string(optOut) == "1") {
            GTEST_SKIP() << "HARBOLINTH_NO_MAILENV=1: no mail environment";
        }
        FAIL() << "mail environment missing: run tests/mailenv/mailenv.sh start and "
                  "eval \"$(tests/mailenv/mailenv.sh env)\"";
    }

    MailEnv env_;
};

}  // namespace harbolinth::test
