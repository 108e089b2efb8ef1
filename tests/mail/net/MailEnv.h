#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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

// Waits until Postfix's queue holds no mail from or to `address`, so that a count of the
// mailbox taken afterwards sees every mail sent to it so far: a test that checks "nothing
// extra arrived" must not count while a late duplicate is still on its way. Other tests'
// mail may stay queued meanwhile. False when the queue cannot be read or does not drain.
inline bool WaitForMailQueueToDrain(const std::string& address,
                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::string quoted = "\"" + address + "\"";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        FILE* pipe = ::popen("/usr/sbin/postqueue -j 2>/dev/null", "r");
        if (pipe == nullptr) return false;
        std::string queue;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) queue.append(buffer, n);
        if (::pclose(pipe) != 0) return false;
        if (queue.find(quoted) == std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace harbolinth::test
