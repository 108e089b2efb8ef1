/*
 * Tests the text shown for a failed mail connection. LoginAdvice maps a server host to a hint
 * about what its provider wants instead of the account password, or to an empty string for unknown
 * hosts. Describe writes which server was used, its host and port, a note when a proxy was used,
 * and the cause, and appends the provider's hint only when the login was refused. Both suites are
 * parameterized, and each case's name becomes the test name.
 */
#include "app/session/ConnectionFailureText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace harbolinth {
namespace {

using Cause = ConnectionFailure::Cause;
using Server = ConnectionFailureText::Server;

// One host and a piece of text its advice must contain; matching a substring keeps each case from
// pinning the whole sentence.
struct AdviceCase {
    const char* name;
    const char* host;
    const char* expected;  // a part of the advice; empty: no advice
};

// When a case fails, gtest prints the parameter through PrintTo; printing the name alone keeps the
// struct's raw char pointers out of the output.
void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.name; }

class LoginAdviceTest : public testing::TestWithParam<AdviceCase> {};

TEST_P(LoginAdviceTest, NamesWhatTheProviderWantsInsteadOfThePassword) {
    const AdviceCase& c = GetParam();
    const std::string advice = ConnectionFailureText::LoginAdvice(c.host);
    // An empty expectation demands no advice at all, not merely advice lacking some part.
    if (std::string(c.expected).empty()) {
        EXPECT_EQ(advice, "");
    } else {
        // find returns npos when the part is missing, and the advice is printed to show what came
        // instead.
        EXPECT_NE(advice.find(c.expected), std::string::npos) << advice;
    }
}

// The cases show that matching ignores letter case and a trailing dot ("SMTP.GMAIL.COM."), and
// that a provider's domain counts only as whole trailing labels: "mail.notqq.com" and
// "qq.com.example.org" both get no advice.
INSTANTIATE_TEST_SUITE_P(
    Hosts, LoginAdviceTest,
    testing::Values(AdviceCase{"Gmail", "pop.gmail.com", "Gmail 的 POP3/SMTP 不接受账号的登录密码"},
                    AdviceCase{"GmailAnyCase", "SMTP.GMAIL.COM.", "应用专用密码"},
                    AdviceCase{"Outlook", "outlook.office365.com", "应用专用密码"},
                    AdviceCase{"OutlookSmtp", "smtp-mail.outlook.com", "Outlook"},
                    AdviceCase{"Hotmail", "pop3.live.com", "应用专用密码"},
                    AdviceCase{"Yahoo", "pop.mail.yahoo.com", "Yahoo"},
                    AdviceCase{"Qq", "pop.qq.com", "QQ 邮箱的 POP3/SMTP 不接受网页登录的密码"},
                    AdviceCase{"QqEnterprise", "smtp.exmail.qq.com", "授权码"},
                    AdviceCase{"NetEase163", "smtp.163.com", "授权码"},
                    AdviceCase{"NetEase126", "pop.126.com", "126 邮箱"},
                    // Only at a label boundary: these are somebody else's servers.
                    AdviceCase{"LookAlike", "mail.notqq.com", ""},
                    AdviceCase{"Suffix", "qq.com.example.org", ""},
                    AdviceCase{"Other", "mail.example.org", ""}),
    [](const testing::TestParamInfo<AdviceCase>& info) { return info.param.name; });

struct DescribeCase {
    const char* name;
    Server server;
    ConnectionFailure failure;
    const char* expected;
};

void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }

class DescribeTest : public testing::TestWithParam<DescribeCase> {};

// Server picks the wording for the kind of server, and the failure supplies host, port, cause and
// whether a proxy was used.
TEST_P(DescribeTest, NamesTheServerItsPortAndTheCause) {
    EXPECT_EQ(ConnectionFailureText::Describe(GetParam().failure, GetParam().server),
              GetParam().expected);
}

// Builds a failure field by field; `proxy` sets throughProxy, which Describe shows right after the
// port.
ConnectionFailure Failure(const char* host, int port, Cause cause, bool proxy = false) {
    ConnectionFailure failure;
    failure.host = host;
    failure.port = port;
    failure.cause = cause;
    failure.throughProxy = proxy;
    return failure;
}

// Pop3 is described as the receiving server and Smtp as the sending one. A refused login at an
// unknown host gets only the cause, while at "smtp.qq.com" the QQ hint follows a full stop. A
// default-constructed failure must describe to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Causes, DescribeTest,
    testing::Values(
        DescribeCase{"Refused", Server::Pop3, Failure("mail.example.org", 995, Cause::Refused),
                     "收信服务器 mail.example.org:995：连接被拒绝"},
        DescribeCase{"NotFound", Server::Smtp, Failure("smtp.example.org", 465, Cause::HostNotFound),
                     "发信服务器 smtp.example.org:465：找不到服务器"},
        DescribeCase{"TimedOut", Server::Pop3, Failure("10.0.0.9", 110, Cause::TimedOut),
                     "收信服务器 10.0.0.9:110：连接超时"},
        DescribeCase{"Certificate", Server::Smtp,
                     Failure("mail.example.org", 587, Cause::CertificateUntrusted),
                     "发信服务器 mail.example.org:587：证书未通过验证"},
        DescribeCase{"Proxy", Server::Pop3, Failure("mail.example.org", 995, Cause::ProxyFailed, true),
                     "收信服务器 mail.example.org:995（经代理）：代理服务器没有接通"},
        DescribeCase{"ProxyLogin", Server::Smtp,
                     Failure("mail.example.org", 465, Cause::ProxyLoginRefused, true),
                     "发信服务器 mail.example.org:465（经代理）：代理服务器的用户名或密码不对"},
        DescribeCase{"RefusedLoginElsewhere", Server::Pop3,
                     Failure("mail.example.org", 995, Cause::LoginRefused),
                     "收信服务器 mail.example.org:995：用户名或密码被拒绝"},
        DescribeCase{"RefusedLoginAtQq", Server::Smtp, Failure("smtp.qq.com", 465, Cause::LoginRefused),
                     "发信服务器 smtp.qq.com:465：用户名或密码被拒绝。QQ 邮箱的 POP3/SMTP "
                     "不接受网页登录的密码：请在网页版邮箱的设置中开启 POP3/SMTP "
                     "服务并获取授权码，用授权码代替密码"},
        DescribeCase{"Nothing", Server::Pop3, ConnectionFailure(), ""}),
    [](const testing::TestParamInfo<DescribeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace harbolinth
