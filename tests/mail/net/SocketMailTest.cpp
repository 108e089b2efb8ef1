/*
 * Runs Socket against the real mail servers of the MailEnvTest environment: implicit TLS on the
 * POP3S and SMTPS ports, STLS and STARTTLS upgrades of plain connections, refusal of a certificate
 * whose name does not match and its acceptance once its fingerprint is trusted, and a cancel event
 * ending a blocked wait. ReadReply reads until IsComplete recognises the end of a single-line
 * reply, a POP3 dot-terminated list or an SMTP final line, and SendText sends a whole string. Each
 * test opens and closes its own connections.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "mail/net/Socket.h"
#include "platform/Event.h"
#include "tests/mail/net/MailEnv.h"
#include "tests/mail/net/TestCertificate.h"

namespace harbolinth {
namespace {

using test::MailEnvTest;

enum class Reply { Line, Pop3MultiLine, SmtpMultiLine };

// Every kind must end in CRLF. For SMTP, "250-A\r\n250 B\r\n" has its last line "250 B\r\n" with a
// space at index 3, so it is complete; "250-A\r\n" alone has '-' there and needs more.
bool IsComplete(const std::string& text, Reply kind) {
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
    if (kind == Reply::Line) return true;
    if (kind == Reply::Pop3MultiLine) {
        return text.size() >= 5 && text.compare(text.size() - 5, 5, "\r\n.\r\n") == 0;
    }
    // Searching from size-3 skips the final CRLF, so the CRLF found is the one before the last
    // line; none means the text holds just one line.
    const size_t previous =
        text.size() > 2 ? text.rfind("\r\n", text.size() - 3) : std::string::npos;
    const std::string last = text.substr(previous == std::string::npos ? 0 : previous + 2);
    return last.size() > 3 && last[3] == ' ';
}

// Reads one reply of the given kind (or what came before the server went quiet).
std::string ReadReply(Socket& socket, Reply kind = Reply::Line) {
    std::string text;
    while (!IsComplete(text, kind)) {
        bool readable = false;
        // A failed wait or ten quiet seconds end the read, and whatever arrived so far is
        // returned.
        if (socket.WaitReadable(10000, readable) != 0 || !readable) break;
        char buffer[4096];
        size_t length = sizeof buffer;
        if (socket.Receive(buffer, length) != 0) break;
        // Zero bytes on a plain socket means the peer closed; on a TLS connection a zero-length
        // Receive does not end the loop.
        if (length == 0 && !socket.IsTlsConnected()) break;
        text.append(buffer, length);
    }
    return text;
}

int SendText(Socket& socket, const std::string& text) {
    size_t length = text.size();
    return socket.Send(text.data(), length);
}

// Reads the first PEM certificate from the file and returns its fingerprint in the form
// TestCertificate uses, or empty when the file or certificate cannot be read.
std::string FileFingerprint(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) return {};
    std::string fingerprint = test::TestCertificate::FingerprintOf(certificate);
    X509_free(certificate);
    return fingerprint;
}

struct ImplicitTlsCase {
    const char* name;
    bool byAddress;  // connect to the address; the certificate names it too
    bool pop3;       // else SMTP submissions
};

// Lets googletest print a parameter by its name instead of its bytes.
void PrintTo(const ImplicitTlsCase& c, std::ostream* os) { *os << c.name; }

class ImplicitTlsTest : public MailEnvTest<testing::TestWithParam<ImplicitTlsCase>> {};

TEST_P(ImplicitTlsTest, VerifiedConnectionReadsTheGreeting) {
    const ImplicitTlsCase& c = GetParam();
    Socket socket;
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.EnableTls(), 0);
    // By address uses env_.ip, otherwise the host name; the certificate must match whichever was
    // used.
    ASSERT_EQ(socket.Connect(c.byAddress ? env_.ip : env_.host,
                             c.pop3 ? env_.pop3sPort : env_.smtpsPort),
              0);
    EXPECT_TRUE(socket.IsTlsConnected());
    // Verification succeeded through the trust chain, so the fingerprint was not needed.
    EXPECT_FALSE(socket.TrustedByFingerprint());
    EXPECT_EQ(socket.VerifyError(), 0);
    EXPECT_EQ(socket.PeerFingerprint().size(), 64u);
    EXPECT_EQ(ReadReply(socket).substr(0, 3), c.pop3 ? "+OK" : "220");
    EXPECT_EQ(SendText(socket, "QUIT\r\n"), 0);
    EXPECT_EQ(ReadReply(socket).substr(0, 3), c.pop3 ? "+OK" : "221");
    EXPECT_EQ(socket.Close(), 0);
}

// The name lambda turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Servers, ImplicitTlsTest,
    testing::Values(ImplicitTlsCase{"Pop3sByName", false, true},
                    ImplicitTlsCase{"Pop3sByAddress", true, true},
                    ImplicitTlsCase{"SubmissionsByName", false, false}),
    [](const testing::TestParamInfo<ImplicitTlsCase>& info) { return info.param.name; });

class MailTlsTest : public MailEnvTest<> {};

TEST_F(MailTlsTest, Pop3StlsUpgradesThePlainConnection) {
    Socket socket;
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.Connect(env_.host, env_.pop3Port), 0);
    ASSERT_EQ(ReadReply(socket).substr(0, 3), "+OK");
    ASSERT_EQ(SendText(socket, "STLS\r\n"), 0);
    // The server accepts STLS in plain text; only after this reply may the handshake start.
    ASSERT_EQ(ReadReply(socket).substr(0, 3), "+OK");
    ASSERT_EQ(socket.StartTls(), 0);
    EXPECT_TRUE(socket.IsTlsConnected());
    // A second StartTls on an already encrypted connection returns -1.
    EXPECT_EQ(socket.StartTls(), -1);  // once is enough
    ASSERT_EQ(SendText(socket, "CAPA\r\n"), 0);
    const std::string capabilities = ReadReply(socket, Reply::Pop3MultiLine);
    EXPECT_NE(capabilities.find("\r\nUSER\r\n"), std::string::npos) << capabilities;
    // After the upgrade the server still lists USER but no longer offers STLS.
    EXPECT_EQ(capabilities.find("STLS"), std::string::npos) << capabilities;
}

TEST_F(MailTlsTest, FailedUpgradeLeavesNothingToSendInTheClear) {
    Socket socket;
    // The name to check against the certificate is set before Create and survives it.
    socket.SetTlsServerName("not-the-mail-host.invalid");
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.Connect(env_.host, env_.pop3Port), 0);
    ASSERT_EQ(ReadReply(socket).substr(0, 3), "+OK");
    ASSERT_EQ(SendText(socket, "STLS\r\n"), 0);
    ASSERT_EQ(ReadReply(socket).substr(0, 3), "+OK");
    EXPECT_EQ(socket.StartTls(), Socket::kCertificateUntrusted);
    EXPECT_EQ(socket.VerifyError(), X509_V_ERR_HOSTNAME_MISMATCH);
    // After the failed verification Send refuses with -1, so the password never goes out
    // unencrypted.
    EXPECT_EQ(SendText(socket, "PASS secret\r\n"), -1);
}

TEST_F(MailTlsTest, SmtpStartTlsUpgradesThePlainConnection) {
    Socket socket;
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.Connect(env_.host, env_.submissionPort), 0);
    // The SMTP greeting may span several lines, so it is read as a multi-line reply.
    ASSERT_EQ(ReadReply(socket, Reply::SmtpMultiLine).substr(0, 3), "220");
    ASSERT_EQ(SendText(socket, "EHLO client.test\r\n"), 0);
    const std::string before = ReadReply(socket, Reply::SmtpMultiLine);
    ASSERT_NE(before.find("STARTTLS"), std::string::npos) << before;
    ASSERT_EQ(SendText(socket, "STARTTLS\r\n"), 0);
    ASSERT_EQ(ReadReply(socket).substr(0, 3), "220");
    ASSERT_EQ(socket.StartTls(), 0);
    ASSERT_EQ(SendText(socket, "EHLO client.test\r\n"), 0);
    const std::string after = ReadReply(socket, Reply::SmtpMultiLine);
    // The test expects AUTH only after TLS and STARTTLS no longer offered.
    EXPECT_NE(after.find("AUTH"), std::string::npos) << after;
    EXPECT_EQ(after.find("STARTTLS"), std::string::npos) << after;
}

TEST_F(MailTlsTest, WrongNameIsRefusedWithTheFingerprintThenAcceptedWhenTrusted) {
    // The fingerprint of the certificate the server presents, read from the environment's own
    // copy.
    const std::string serverFingerprint = FileFingerprint(env_.mailenvDir + "/tls/server.pem");
    ASSERT_EQ(serverFingerprint.size(), 64u);

    Socket socket;
    socket.SetTlsServerName("not-the-mail-host.invalid");
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.EnableTls(), 0);
    // The handshake completed far enough to get the certificate, so its fingerprint is available
    // although Connect refuses.
    ASSERT_EQ(socket.Connect(env_.host, env_.pop3sPort), Socket::kCertificateUntrusted);
    EXPECT_EQ(socket.VerifyError(), X509_V_ERR_HOSTNAME_MISMATCH);
    EXPECT_EQ(socket.PeerFingerprint(), serverFingerprint);
    EXPECT_EQ(SendText(socket, "USER alice\r\n"), -1);
    socket.Close();

    // The fingerprint stays readable after Close, so the same Socket can reconnect trusting
    // exactly that certificate.
    socket.SetTrustedFingerprint(socket.PeerFingerprint());
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.EnableTls(), 0);
    ASSERT_EQ(socket.Connect(env_.host, env_.pop3sPort), 0);
    // The name still does not match; acceptance comes from the trusted fingerprint alone.
    EXPECT_TRUE(socket.TrustedByFingerprint());
    EXPECT_EQ(ReadReply(socket).substr(0, 3), "+OK");
}

TEST_F(MailTlsTest, StopEventSetDuringAWaitEndsItAtOnce) {
    platform::Event stop(true, false);
    Socket socket;
    socket.SetCancelEvent(&stop);
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.EnableTls(), 0);
    ASSERT_EQ(socket.Connect(env_.host, env_.pop3sPort), 0);
    ASSERT_EQ(ReadReply(socket).substr(0, 3), "+OK");
    // The server now waits for a command; only the event can end these waits.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set from another thread while the main thread is blocked in WaitReadable.
        stop.Set();
    });
    bool readable = false;
    // Even an infinite wait returns kCancelled once the event is set, and readable stays false.
    EXPECT_EQ(socket.WaitReadable(platform::kInfinite, readable), Socket::kCancelled);
    stopper.join();
    EXPECT_FALSE(readable);
    char buffer[16];
    size_t length = sizeof buffer;
    // Receive also refuses with kCancelled once the event is set.
    EXPECT_EQ(socket.Receive(buffer, length), Socket::kCancelled);
    EXPECT_EQ(socket.Close(), 0);
}

}  // namespace
}  // namespace harbolinth
