/*
 * Integration tests of the POP3 client against the mail environment's servers, built on
 * Pop3MailEnvFixture so each test sees only the mails carrying its own tag. They cover login over
 * implicit TLS and STLS, refusal of a wrong password or an untrusted certificate, refusal to log
 * in without TLS unless allowed, and how the index in memory and in the index file follows
 * deliveries, retrievals and deletions. Each test configures one POP3 object, then calls Refresh,
 * Retrieve, Delete and Quit on it, and expects a Refresh after Quit to succeed again.
 */
#include "mail/pop3/POP3.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <ostream>
#include <string>

#include "Pop3MailEnvFixture.h"
#include "mail/mime/MimeDecoder.h"
#include "mail/pop3/MailIndexFile.h"
#include "tests/mail/net/ServerLog.h"

namespace harbolinth {
namespace {

using test::ReadFile;

// An environment variable set for the length of one test.
class ScopedVariable {
public:
    // Saves the current value, if there is one, before overwriting it, so the destructor can put
    // it back.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the saved value, or removes the variable if it was unset before, so later tests see
    // the environment as it was.
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Copies the index with every message number set to 0, so it can compare equal to an index loaded
// back from the index file.
MailIndex WithoutNumbers(const MailIndex& index) {
    std::vector<MailRecord> mails(index.begin(), index.end());
    for (MailRecord& mail : mails) mail.SetNumber(0);
    return MailIndex(std::move(mails));
}

struct LoginCase {
    const char* name;
    bool implicitTls;  // else port 110, where the server offers STLS
};

// Names the case in test listings.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class Pop3LoginTest : public test::Pop3MailEnvFixture<testing::TestWithParam<LoginCase>> {};

// Runs for both ports; a 64-character fingerprint shows a certificate was seen, and the index file
// must begin with an XML declaration (rfind at position 0 tests for a prefix).
TEST_P(Pop3LoginTest, LogsInOverTlsAndWritesTheIndex) {
    POP3 pop3;
    ASSERT_EQ(ConfigureDirect(pop3, GetParam().implicitTls, password_), 0);
    ASSERT_EQ(pop3.Refresh(), 0);
    // A certificate was seen on port 110 too: the password went inside TLS there.
    EXPECT_EQ(pop3.PeerFingerprint().size(), 64u);
    EXPECT_EQ(ReadFile(indexPath_).rfind("<?xml version=\"1.0\"", 0), 0u);
    EXPECT_EQ(pop3.Quit(), 0);
}

TEST_P(Pop3LoginTest, WrongPasswordIsRefused) {
    POP3 pop3;
    ASSERT_EQ(ConfigureDirect(pop3, GetParam().implicitTls, password_ + "-wrong"), 0);
    // A refused login returns E_MAIL_LOGON_REFUSED, writes no index file and leaves the object
    // with no mails.
    EXPECT_EQ(pop3.Refresh(), E_MAIL_LOGON_REFUSED);
    EXPECT_FALSE(std::filesystem::exists(indexPath_));
    EXPECT_FALSE(pop3.HasMails());
}

TEST_P(Pop3LoginTest, UntrustedCertificateIsReportedUntilItsFingerprintIsTrusted) {
    // An empty CA bundle, named through SSL_CERT_FILE for this test only, leaves the server's
    // certificate without a trusted issuer.
    const std::string noTrust = dir_.PathOf("empty-bundle.pem");
    test::WriteFile(noTrust, "");
    ScopedVariable trust("SSL_CERT_FILE", noTrust);
    POP3 pop3;
    ASSERT_EQ(ConfigureDirect(pop3, GetParam().implicitTls, password_), 0);
    EXPECT_EQ(pop3.Refresh(), Socket::kCertificateUntrusted);
    // The refresh failed, yet the peer's fingerprint is still recorded, and no index file has been
    // written.
    const std::string fingerprint = pop3.PeerFingerprint();
    ASSERT_EQ(fingerprint.size(), 64u);
    EXPECT_FALSE(std::filesystem::exists(indexPath_));

    // Trusting exactly that fingerprint on the same object lets the next Refresh succeed, although
    // the CA bundle is still empty.
    pop3.SetTrustedFingerprint(fingerprint);
    EXPECT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(pop3.Quit(), 0);
}

// The lambda names each instantiation after LoginCase::name, giving Stls110 and ImplicitTls995.
INSTANTIATE_TEST_SUITE_P(Ports, Pop3LoginTest,
                         testing::Values(LoginCase{"Stls110", false},
                                         LoginCase{"ImplicitTls995", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class Pop3PlainServerTest : public test::Pop3MailEnvFixture<> {};

// A server that offers no STLS, as Dovecot sees it: the default login leaves without a
// single authentication attempt; only the account's choice lets the login go in the clear.
TEST_F(Pop3PlainServerTest, DefaultLoginMakesNoAuthAttemptThere) {
    const char* ip = std::getenv("HARBOLINTH_TEST_PLAIN_POP3_IP");
    const char* port = std::getenv("HARBOLINTH_TEST_PLAIN_POP3_PORT");
    // Without both variables the test fails rather than being skipped.
    ASSERT_TRUE(ip && port) << "the mail environment has no server without STLS";
    // Picks out the Dovecot log lines whose lip= field carries this plain server's address.
    const std::string local = std::string("lip=") + ip + ",";
    test::ServerLog log(Env().mailenvDir + "/dovecot.log");
    POP3 pop3;
    ASSERT_EQ(pop3.Configure(ip, std::atoi(port), address_, password_, indexPath_, 0, nullptr), 0);
    // With the default setting, the refresh ends with E_MAIL_TLS_REQUIRED and LastFailure reports
    // the cause TlsUnavailable.
    EXPECT_EQ(pop3.Refresh(), E_MAIL_TLS_REQUIRED);
    EXPECT_EQ(pop3.LastFailure().cause, ConnectionFailure::Cause::TlsUnavailable);
    const std::string refused = log.NextLineWith(local);
    EXPECT_NE(refused.find("no auth attempts"), std::string::npos) << refused;

    // Allowing a plain login on the same object lets the next refresh log in, and the server log
    // then records this account's login.
    pop3.SetPlainLoginAllowed(true);
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(pop3.Quit(), 0);
    const std::string loggedIn = log.NextLineWith(local);
    EXPECT_NE(loggedIn.find("Login: user=<" + address_ + ">"), std::string::npos) << loggedIn;
}

class Pop3IndexTest : public test::Pop3MailEnvFixture<> {};

TEST_F(Pop3IndexTest, IndexFollowsTheMailboxFromScratchAndIncrementally) {
    // Three subjects: one sent encoded through test::EncodedSubject, one with raw non-ASCII bytes,
    // and one plain ASCII; each carries tag_ so Own finds it.
    const std::string longName =
        "\xe5\xbe\x88\xe9\x95\xbf\xe7\x9a\x84\xe6\x8a\xa5\xe5\x91\x8a\xe6\x96\x87\xe4\xbb\xb6-" +
        tag_ + ".doc/2/1/1";
    const std::string rawName = "\xe5\x8e\x9f\xe5\xa7\x8b-" + tag_ + ".txt/1/0/0";
    const std::string plainName = "plain-" + tag_ + ".zip/3/2/1";
    AddMail(test::EncodedSubject(longName), "Tue, 08 Dec 2026 14:08:30 +0800");
    const std::string rawId = AddMail(rawName, "Mon, 01 Jan 2024 10:00:00 +0800");
    AddMail(plainName, "Wed, 02 Jan 2024 10:00:00 GMT");
    ASSERT_NO_FATAL_FAILURE(Deliver());

    POP3 pop3;
    ASSERT_EQ(ConfigureDirect(pop3, true, password_), 0);
    ASSERT_EQ(pop3.Refresh(), 0);
    const auto own = Own(pop3);
    ASSERT_EQ(own.size(), 3u);
    ASSERT_TRUE(own.count(longName) && own.count(rawName) && own.count(plainName));
    // Dates are kept as the header text, time zone included.
    EXPECT_EQ(own.at(longName).date, "Tue, 08 Dec 2026 14:08:30 +0800");
    EXPECT_EQ(own.at(rawName).date, "Mon, 01 Jan 2024 10:00:00 +0800");
    // Every own entry must have a positive size and a distinct, non-zero message number.
    std::set<int32_t> numbers;
    for (const auto& [name, entry] : own) {
        EXPECT_GT(entry.size, 0) << name;
        numbers.insert(entry.number);
    }
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers.count(0), 0u);

    // The file holds what memory holds, numbers aside.
    MailIndex all;
    pop3.GetIndex(all);
    MailIndex saved;
    ASSERT_EQ(MailIndexFile::Load(indexPath_, saved), 0);
    EXPECT_EQ(saved, WithoutNumbers(all));

    // Nothing new: no header is fetched again.
    ASSERT_EQ(pop3.Refresh(), 0);
    EXPECT_EQ(Own(pop3), own);

    // The size is the one RETR announces.
    const std::string retrieved = dir_.PathOf("plain.tmp");
    ASSERT_EQ(pop3.Retrieve(retrieved, own.at(plainName).number), 0);
    EXPECT_EQ(ReadFile(retrieved).rfind(
                  "+OK " + std::to_string(own.at(plainName).size) + " octets\r\n", 0),
              0u);
    EXPECT_EQ(pop3.Quit(), 0);

    // Another client deletes a mail, a new one arrives.
    ASSERT_NO_FATAL_FAILURE(DeleteElsewhere({rawId}));
    const std::string newName = "new-" + tag_ + ".bin/1/0/0";
    AddMail(newName, "Thu, 03 Jan 2024 10:00:00 +0800");
    ASSERT_NO_FATAL_FAILURE(Deliver());
    ASSERT_EQ(pop3.Refresh(), 0);
    const auto after = Own(pop3);
    EXPECT_EQ(after.size(), 3u);
    EXPECT_EQ(after.count(rawName), 0u);
    ASSERT_EQ(after.count(newName), 1u);
    EXPECT_EQ(after.at(newName).date, "Thu, 03 Jan 2024 10:00:00 +0800");
    for (const std::string& kept : {longName, plainName}) {
        ASSERT_EQ(after.count(kept), 1u) << kept;
        EXPECT_EQ(after.at(kept).size, own.at(kept).size);
        EXPECT_EQ(after.at(kept).date, own.at(kept).date);
    }
    EXPECT_EQ(pop3.Quit(), 0);
}

TEST_F(Pop3IndexTest, RetrieveWritesTheWholeReplyAndNothingOnFailure) {
    // A body of 3 * 1024 * 1024 + 1 bytes is decoded back out of the stored reply and compared, so
    // any lost or added byte shows.
    const std::string attachment = test::SampleBytes(3 * 1024 * 1024 + 1);
    const std::string name = "att-" + tag_ + ".bin/1/0/0";
    AddMail(name, "Thu, 03 Jan 2024 10:00:00 +0800", attachment);
    ASSERT_NO_FATAL_FAILURE(Deliver());
    POP3 pop3;
    // false selects port 110 with STLS.
    ASSERT_EQ(ConfigureDirect(pop3, false, password_), 0);
    ASSERT_EQ(pop3.Refresh(), 0);
    const auto own = Own(pop3);
    ASSERT_EQ(own.count(name), 1u);
    const int32_t number = own.at(name).number;

    const std::string path = dir_.PathOf("part.0.tmp");
    ASSERT_EQ(pop3.Retrieve(path, number), 0);
    const std::string reply = ReadFile(path);
    // The file holds the whole reply, from the +OK status line through the terminating CRLF.CRLF.
    EXPECT_EQ(reply.rfind("+OK ", 0), 0u);
    EXPECT_EQ(reply.substr(reply.size() - 5), "\r\n.\r\n");
    const std::string extracted = dir_.PathOf("part.bin");
    EXPECT_EQ(MimeDecoder::ExtractAttachment(path, extracted), S_OK);
    EXPECT_EQ(ReadFile(extracted), attachment);

    const std::string missing = dir_.PathOf("missing.tmp");
    // A message number the server does not know gives -1 and leaves no file behind.
    EXPECT_EQ(pop3.Retrieve(missing, 999999), -1);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // An output path inside a missing folder also gives -1.
    EXPECT_EQ(pop3.Retrieve(dir_.PathOf("no-such-folder/part.tmp"), number), -1);
    // The session is still in step with the server.
    ASSERT_EQ(pop3.Retrieve(path, number), 0);
    EXPECT_EQ(ReadFile(path), reply);
    EXPECT_EQ(pop3.Quit(), 0);
}

TEST_F(Pop3IndexTest, DeleteTakesEffectAtQuit) {
    const std::string gone = "gone-" + tag_ + ".txt/1/0/0";
    const std::string kept = "kept-" + tag_ + ".txt/1/0/0";
    AddMail(gone, "Thu, 03 Jan 2024 10:00:00 +0800");
    AddMail(kept, "Thu, 03 Jan 2024 10:00:01 +0800");
    ASSERT_NO_FATAL_FAILURE(Deliver());
    POP3 pop3;
    ASSERT_EQ(ConfigureDirect(pop3, true, password_), 0);
    ASSERT_EQ(pop3.Refresh(), 0);
    ASSERT_EQ(Own(pop3).count(gone), 1u);

    // Delete returns 1 and drops the entry from the index at once, and the index file matches
    // memory afterwards.
    ASSERT_EQ(pop3.Delete(Own(pop3).at(gone).number), 1);
    EXPECT_EQ(Own(pop3).count(gone), 0u);
    MailIndex all;
    pop3.GetIndex(all);
    MailIndex saved;
    ASSERT_EQ(MailIndexFile::Load(indexPath_, saved), 0);
    EXPECT_EQ(saved, WithoutNumbers(all));
    EXPECT_EQ(pop3.Quit(), 0);

    // Quit has committed the deletion, so a fresh login still lacks gone while kept remains.
    ASSERT_EQ(pop3.Refresh(), 0);
    const auto after = Own(pop3);
    EXPECT_EQ(after.count(gone), 0u);
    EXPECT_EQ(after.count(kept), 1u);
    EXPECT_EQ(pop3.Quit(), 0);
}

// A session shows the mailbox as it was at its login: a refresh on a connection left open
// would miss what arrived since, and a deletion is only committed by QUIT.
TEST_F(Pop3IndexTest, RefreshWithoutQuitSeesNewMailAndKeepsDeletions) {
    const std::string first = "first-" + tag_ + ".txt/1/0/0";
    const std::string gone = "gone-" + tag_ + ".txt/1/0/0";
    AddMail(first, "Thu, 03 Jan 2024 10:00:00 +0800");
    AddMail(gone, "Thu, 03 Jan 2024 10:00:01 +0800");
    ASSERT_NO_FATAL_FAILURE(Deliver());
    POP3 pop3;
    ASSERT_EQ(ConfigureDirect(pop3, true, password_), 0);
    ASSERT_EQ(pop3.Refresh(), 0);
    ASSERT_EQ(Own(pop3).count(gone), 1u);
    // The deletion is only marked in this session, which is left open.
    ASSERT_EQ(pop3.Delete(Own(pop3).at(gone).number), 1);

    const std::string later = "later-" + tag_ + ".txt/1/0/0";
    AddMail(later, "Thu, 03 Jan 2024 10:00:02 +0800");
    ASSERT_NO_FATAL_FAILURE(Deliver());
    // This refresh must show later, which arrived after the first login, while gone stays absent.
    ASSERT_EQ(pop3.Refresh(), 0);
    const auto after = Own(pop3);
    EXPECT_EQ(after.count(first), 1u);
    EXPECT_EQ(after.count(later), 1u) << "delivered while the first session was open";
    EXPECT_EQ(after.count(gone), 0u) << "deleted in the first session";
    EXPECT_EQ(pop3.Quit(), 0);
}

}  // namespace
}  // namespace harbolinth
