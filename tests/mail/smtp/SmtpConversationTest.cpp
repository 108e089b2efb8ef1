#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AttachmentEncoding.h"
#include "FakeSmtpServer.h"
#include "mail/net/Socket.h"
#include "mail/smtp/Base64LineEncoder.h"
#include "mail/smtp/MimeComposer.h"
#include "mail/smtp/SMTP.h"
#include "platform/Event.h"
#include "store/ResultCodes.h"

namespace harbolinth {
namespace {

using test::FakeSmtpServer;
using Step = FakeSmtpServer::Step;

constexpr const char* kUser = "alice@example.test";
constexpr const char* kPassword = "pw:1";

// The login of a server that knows EHLO and offers no TLS.
std::vector<Step> Login(std::vector<Step> more = {}) {
    std::vector<Step> steps = {{"220 fake ESMTP\r\n"},
                               {"250-fake.example\r\n250-SIZE 1000000\r\n250 AUTH LOGIN\r\n"},
                               {"334 VXNlcm5hbWU6\r\n"},
                               {"334 UGFzc3dvcmQ6\r\n"},
                               {"235 2.7.0 Authentication successful\r\n"}};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// One message: MAIL, RCPT, DATA, then the reply to the end of the data.
std::vector<Step> Message(const std::string& endReply = "250 2.0.0 queued\r\n") {
    return {{"250 2.1.0 Ok\r\n"}, {"250 2.1.5 Ok\r\n"}, {"354 go ahead\r\n", true}, {endReply}};
}

std::vector<Step> Concat(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SmtpConversationTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "smtp-fake-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        part_ = (dir_ / "part.bin").string();
        data_ = test::SampleBytes(1000);
        std::ofstream(part_, std::ios::binary) << data_;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Configure(SMTP& smtp, const FakeSmtpServer& server) {
        ASSERT_EQ(smtp.Configure("127.0.0.1", server.Port(), kUser, kPassword, false, nullptr), 0);
        SMTP::Timeouts limits;
        // Guards against a client that waits for ever, not measures of anything.
        limits.greetingMs = limits.commandMs = limits.dataStartMs = limits.dataEndMs = 30000;
        smtp.SetTimeouts(limits);
        // These servers speak no TLS; the account chose logins in the clear.
        smtp.SetPlainLoginAllowed(true);
    }

    static std::string LocalHostName() {
        char name[4096];
        return Socket::GetLocalHostName(name, sizeof name) == 0 ? name : "";
    }

    std::filesystem::path dir_;
    std::string part_;
    std::string data_;
};

// A greeting of three lines is one reply; a server that does not know EHLO gets HELO, and
// the message goes out in its layout byte for byte.
TEST_F(SmtpConversationTest, ContinuedGreetingThenHeloAndTheExactMessage) {
    FakeSmtpServer server(Concat({{"220-fake.example ESMTP\r\n220-more text\r\n220 ready\r\n"},
                                  {"502 5.5.2 Error: command not recognized\r\n"},
                                  {"250 fake.example\r\n"},
                                  {"334 VXNlcm5hbWU6\r\n"},
                                  {"334 UGFzc3dvcmQ6\r\n"},
                                  {"235 2.7.0 ok\r\n"}},
                                 Message()));
    SMTP smtp;
    Configure(smtp, server);
    ASSERT_EQ(smtp.Connect(), 0);
    ASSERT_EQ(smtp.Send("report.doc", part_, "报告.doc/1/0/0"), 0);
    EXPECT_EQ(smtp.Quit(), 0);

    const std::string host = LocalHostName();
    const std::vector<std::string> expected = {
        "EHLO " + host, "HELO " + host, "AUTH LOGIN",
        Base64LineEncoder::EncodePlain(kUser), Base64LineEncoder::EncodePlain(kPassword),
        std::string("MAIL FROM:<") + kUser + ">", std::string("RCPT TO:<") + kUser + ">", "DATA",
        "QUIT"};
    EXPECT_EQ(server.Commands(), expected);

    const std::vector<std::string> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    std::string message = messages[0];
    const size_t date = message.find("\r\nDate: ");
    ASSERT_NE(date, std::string::npos);
    message.erase(date + 8, message.find("\r\n", date + 2) - date - 8);
    EXPECT_EQ(message,
              std::string("From: ") + kUser + "\r\nTo: " + kUser + "\r\nCc: \r\n" +
                  "Subject: =?UTF-8?B?5oql5ZGKLmRvYy8xLzAvMA==?=\r\nDate: \r\nX-Mailer: \r\n" +
                  "MIME-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"#BOUNDARY#\"\r\n\r\n" +
                  std::string(MimeComposer::TextPartOpener()) +
                  MimeComposer::AttachmentPartOpener("report.doc") +
                  test::ExpectedAttachmentText(data_) + "\r\n--#BOUNDARY#--\r\n");
}

struct RefusalCase {
    const char* name;
    std::vector<Step> firstMessage;
    int result;
    bool reset;  // RSET follows the refusal
};

class SmtpRefusalTest : public SmtpConversationTest,
                        public testing::WithParamInterface<RefusalCase> {};

// After any refusal the connection carries the next message.
TEST_P(SmtpRefusalTest, NextMessageGoesThrough) {
    const RefusalCase& c = GetParam();
    std::vector<Step> steps = Login(c.firstMessage);
    if (c.reset) steps.push_back({"250 2.0.0 Ok\r\n"});
    FakeSmtpServer server(Concat(steps, Message()));
    SMTP smtp;
    Configure(smtp, server);
    ASSERT_EQ(smtp.Connect(), 0);
    EXPECT_EQ(smtp.Send("a.bin", part_, "a.bin/1/0/0"), c.result);
    EXPECT_TRUE(smtp.IsConnected());
    EXPECT_EQ(smtp.Send("a.bin", part_, "a.bin/1/0/0"), 0);
    smtp.Quit();

    const std::vector<std::string> commands = server.Commands();
    const auto reset = std::find(commands.begin(), commands.end(), "RSET");
    EXPECT_EQ(reset != commands.end(), c.reset);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("MAIL FROM:<") + kUser + ">"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SmtpRefusalTest,
    testing::Values(
        // A transient refusal (4xx) is worth another try: -1. A permanent one (5xx) comes
        // again on every try: the message is refused.
        RefusalCase{"Mail", {{"451 4.3.0 try later\r\n"}}, -1, true},
        RefusalCase{"MailQuotaSpent", {{"550 5.4.5 Daily user sending quota exceeded\r\n"}},
                    E_MAIL_MESSAGE_REFUSED, true},
        RefusalCase{"RecipientLater", {{"250 Ok\r\n"}, {"450 4.2.1 mailbox busy\r\n"}}, -1, true},
        RefusalCase{"Recipient", {{"250 Ok\r\n"}, {"550 5.1.1 no such user\r\n"}},
                    E_MAIL_MESSAGE_REFUSED, true},
        RefusalCase{"Data", {{"250 Ok\r\n"}, {"250 Ok\r\n"}, {"554 5.5.1 no valid recipients\r\n"}},
                    E_MAIL_MESSAGE_REFUSED, true},
        RefusalCase{"FinishedMessage", Message("554 5.7.1 message refused\r\n"),
                    E_MAIL_MESSAGE_REFUSED, false}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The server's words for a refusal, as the user is shown them: one line, the code once, and
// nothing in them that could steer a terminal.
TEST_F(SmtpConversationTest, RefusalReasonIsOneSafeLine) {
    FakeSmtpServer server(Login({{"552-5.3.4 Message size exceeds fixed limit\r\n"
                                  "552 5.3.4 see \x1b]0;owned\x07 http://help.example\r\n"}}));
    SMTP smtp;
    Configure(smtp, server);
    ASSERT_EQ(smtp.Connect(), 0);
    EXPECT_EQ(smtp.Send("a.bin", part_, "a.bin/1/0/0"), E_MAIL_MESSAGE_REFUSED);
    EXPECT_EQ(smtp.RefusalReason(),
              "552 5.3.4 Message size exceeds fixed limit 5.3.4 see ?]0;owned? http://help.example");
    smtp.Quit();
}

// A server that takes the message and never answers: the message may or may not have
// arrived. Only a seen 250 counts as taken, so this is a failure to try again, not a
// refusal, and the conversation is over.
TEST_F(SmtpConversationTest, SilenceAfterTheDataEndsTheConversation) {
    FakeSmtpServer server(Login(Message(FakeSmtpServer::kStall)));
    SMTP smtp;
    Configure(smtp, server);
    SMTP::Timeouts limits = smtp.GetTimeouts();
    limits.dataEndMs = 200;
    smtp.SetTimeouts(limits);
    ASSERT_EQ(smtp.Connect(), 0);
    EXPECT_EQ(smtp.Send("a.bin", part_, "a.bin/1/0/0"), -1);
    EXPECT_EQ(smtp.LastMessage().outcome, SMTP::MessageOutcome::Unanswered);
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_EQ(smtp.Send("a.bin", part_, "a.bin/1/0/0"), -1);
    EXPECT_EQ(server.Messages().size(), 1u);
}

struct EndOfDataCase {
    const char* name;
    Step answer;  // the server's answer to the end of the data
    int result;
    SMTP::MessageOutcome outcome;
};

void PrintTo(const EndOfDataCase& c, std::ostream* os) { *os << c.name; }

class SmtpEndOfDataTest : public SmtpConversationTest,
                          public testing::WithParamInterface<EndOfDataCase> {};

// What became of a message is kept past the end of its connection: a caller that retries
// after the connection broke can tell a message the server took from one it may not have.
TEST_P(SmtpEndOfDataTest, OutcomeOutlivesTheConnection) {
    const EndOfDataCase& c = GetParam();
    std::vector<Step> steps = Login({{"250 2.1.0 Ok\r\n"}, {"250 2.1.5 Ok\r\n"}, {"354 go ahead\r\n", true}});
    steps.push_back(c.answer);
    FakeSmtpServer server(steps);
    SMTP smtp;
    Configure(smtp, server);
    ASSERT_EQ(smtp.Connect(), 0);
    EXPECT_EQ(smtp.LastMessage().outcome, SMTP::MessageOutcome::None);
    EXPECT_EQ(smtp.Send("a.bin", part_, "a.bin/3/1/1"), c.result);

    // The next message finds the connection gone before its data: the record stays.
    EXPECT_EQ(smtp.Send("a.bin", part_, "a.bin/3/2/1"), -1);
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_EQ(smtp.LastMessage().subject, "a.bin/3/1/1");
    EXPECT_EQ(smtp.LastMessage().path, part_);
    EXPECT_EQ(smtp.LastMessage().outcome, c.outcome);
    EXPECT_EQ(server.Messages().size(), 1u);
    smtp.ForgetLastMessage();
    EXPECT_EQ(smtp.LastMessage().outcome, SMTP::MessageOutcome::None);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SmtpEndOfDataTest,
    testing::Values(
        EndOfDataCase{"TakenThenHungUp", {"250 2.0.0 queued\r\n", false, true}, 0,
                      SMTP::MessageOutcome::Accepted},
        EndOfDataCase{"RefusedThenHungUp", {"554 5.7.1 message refused\r\n", false, true},
                      E_MAIL_MESSAGE_REFUSED, SMTP::MessageOutcome::Refused},
        EndOfDataCase{"HungUpWithoutAnswer", {"", false, true}, -1, SMTP::MessageOutcome::Unanswered}),
    [](const testing::TestParamInfo<EndOfDataCase>& info) { return info.param.name; });

TEST_F(SmtpConversationTest, SilentGreetingFailsTheLogin) {
    FakeSmtpServer server({{FakeSmtpServer::kStall}});
    SMTP smtp;
    Configure(smtp, server);
    SMTP::Timeouts limits = smtp.GetTimeouts();
    limits.greetingMs = 200;
    smtp.SetTimeouts(limits);
    EXPECT_EQ(smtp.Connect(), SMTP::kRefused);
    EXPECT_TRUE(server.Commands().empty());
}

TEST_F(SmtpConversationTest, CancelEndsTheWaitForASilentServer) {
    FakeSmtpServer server({{FakeSmtpServer::kStall}});
    SMTP smtp;
    Configure(smtp, server);
    SMTP::Timeouts limits;
    limits.greetingMs = platform::kInfinite;
    smtp.SetTimeouts(limits);
    platform::Event cancel(true, false);
    smtp.SetCancelEvent(&cancel);
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.Set();
    });
    EXPECT_EQ(smtp.Connect(), Socket::kCancelled);
    canceller.join();
}

struct NoStartTlsCase {
    const char* name;
    std::vector<Step> greeting;  // the greeting and the replies to EHLO (and HELO)
};

void PrintTo(const NoStartTlsCase& c, std::ostream* os) { *os << c.name; }

class SmtpNoStartTlsTest : public SmtpConversationTest,
                           public testing::WithParamInterface<NoStartTlsCase> {};

// Without the account's choice a login never goes in the clear: a server that does not offer
// STARTTLS (or whose offer someone on the path struck) gets no AUTH, no user, no password.
TEST_P(SmtpNoStartTlsTest, DefaultLoginSendsNothingSecret) {
    FakeSmtpServer server(GetParam().greeting);
    SMTP smtp;
    Configure(smtp, server);
    smtp.SetPlainLoginAllowed(false);
    EXPECT_EQ(smtp.Connect(), E_MAIL_TLS_REQUIRED);
    EXPECT_EQ(smtp.LastFailure().cause, ConnectionFailure::Cause::TlsUnavailable);
    EXPECT_EQ(smtp.LastFailure().port, server.Port());
    smtp.Quit();
    for (const auto& command : server.Commands()) {
        EXPECT_EQ(command.find("AUTH"), std::string::npos);
        EXPECT_EQ(command.find(Base64LineEncoder::EncodePlain(kUser)), std::string::npos);
        EXPECT_EQ(command.find(Base64LineEncoder::EncodePlain(kPassword)), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpNoStartTlsTest,
    testing::Values(
        NoStartTlsCase{"EhloWithoutStartTls",
                       {{"220 fake ESMTP\r\n"}, {"250-fake.example\r\n250 AUTH LOGIN\r\n"}}},
        NoStartTlsCase{"HeloOnly",
                       {{"220 fake ESMTP\r\n"}, {"502 5.5.2 Error: command not recognized\r\n"},
                        {"250 fake.example\r\n"}}}),
    [](const testing::TestParamInfo<NoStartTlsCase>& info) { return info.param.name; });

struct HelloNameCase {
    const char* name;
    const char* hostName;  // this machine's name, which does not resolve
    const char* hello;     // what EHLO says
};

void PrintTo(const HelloNameCase& c, std::ostream* os) { *os << c.name; }

class SmtpHelloNameTest : public SmtpConversationTest,
                          public testing::WithParamInterface<HelloNameCase> {};

// A host name that does not resolve must not make the account unusable: EHLO takes the name
// as it is, or the connection's address literal when it is no domain name at all.
TEST_P(SmtpHelloNameTest, UnresolvableHostNameStillLogsIn) {
    // A host name of this process alone (a UTS namespace of its own; each test runs in a
    // process of its own).
    if (::unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "no UTS namespace here (needs root)";
    const std::string hostName = GetParam().hostName;
    ASSERT_EQ(::sethostname(hostName.data(), hostName.size()), 0);
    char resolved[256];
    ASSERT_NE(Socket::GetLocalHostName(resolved, sizeof resolved), 0) << "the name resolves";

    FakeSmtpServer server(Login());
    SMTP smtp;
    Configure(smtp, server);
    ASSERT_EQ(smtp.Connect(), 0);
    smtp.Quit();
    const std::vector<std::string> commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], std::string("EHLO ") + GetParam().hello);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SmtpHelloNameTest,
    testing::Values(HelloNameCase{"DomainName", "harbolinth-no-such-host", "harbolinth-no-such-host"},
                    HelloNameCase{"NoDomainName", "under_score", "[127.0.0.1]"}),
    [](const testing::TestParamInfo<HelloNameCase>& info) { return info.param.name; });

struct StartTlsCase {
    const char* name;
    std::string startTlsReply;
};

class SmtpStartTlsRefusedTest : public SmtpConversationTest,
                                public testing::WithParamInterface<StartTlsCase> {};

// A server that offers TLS gets no password in the clear: not when it then refuses TLS, and
// not when something in between adds words of its own behind its go-ahead.
TEST_P(SmtpStartTlsRefusedTest, NoPasswordWithoutTls) {
    FakeSmtpServer server({{"220 fake ESMTP\r\n"},
                           {"250-fake.example\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"},
                           {GetParam().startTlsReply}});
    SMTP smtp;
    Configure(smtp, server);
    EXPECT_EQ(smtp.Connect(), SMTP::kRefused);
    smtp.Quit();
    const std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[1], "STARTTLS");
    for (const auto& command : commands) EXPECT_EQ(command.find("AUTH"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpStartTlsRefusedTest,
    testing::Values(StartTlsCase{"Refused", "454 4.7.0 TLS not available\r\n"},
                    StartTlsCase{"InjectedBehindGoAhead", "220 2.0.0 Ready\r\n250 injected\r\n"}),
    [](const testing::TestParamInfo<StartTlsCase>& info) { return info.param.name; });

TEST_F(SmtpConversationTest, RecipientsAreExactlyTheGivenAddresses) {
    FakeSmtpServer server(Login({{"250 Ok\r\n"}, {"250 Ok\r\n"}, {"250 Ok\r\n"}, {"250 Ok\r\n"},
                                 {"251 forwarded\r\n"},
                                 {"354 go\r\n", true}, {"250 queued\r\n"}}));
    SMTP smtp;
    Configure(smtp, server);
    EXPECT_EQ(smtp.AddRecipients("", "", ""), -1);
    ASSERT_EQ(smtp.Connect(), 0);
    EXPECT_EQ(smtp.ToRecipients(), std::vector<std::string>{kUser});
    // The mailbox drive repeats the same calls before every message.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(smtp.AddRecipients("bob@example.test", "", ""), 0);
        EXPECT_EQ(smtp.AddRecipients("carol@example.test", "dave@example.test", "eve@example.test"), 0);
    }
    EXPECT_EQ(smtp.AddRecipients("mallory@example.test>\r\nDATA", "", ""), -1);
    EXPECT_EQ(smtp.ToRecipients(), (std::vector<std::string>{"bob@example.test", "carol@example.test"}));
    ASSERT_EQ(smtp.Send("a.bin", part_, "a.bin/1/0/0"), 0);
    smtp.Quit();

    const std::vector<std::string> commands = server.Commands();
    const std::vector<std::string> recipients(commands.begin() + 5, commands.begin() + 9);
    EXPECT_EQ(recipients, (std::vector<std::string>{"RCPT TO:<bob@example.test>", "RCPT TO:<carol@example.test>",
                                                    "RCPT TO:<dave@example.test>", "RCPT TO:<eve@example.test>"}));
    const std::vector<std::string> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& message = messages[0];
    EXPECT_NE(message.find("\r\nTo: bob@example.test,carol@example.test\r\nCc: dave@example.test\r\n"),
              std::string::npos);
    EXPECT_EQ(message.find("eve@"), std::string::npos);  // Bcc is in no header
}

}  // namespace
}  // namespace harbolinth
