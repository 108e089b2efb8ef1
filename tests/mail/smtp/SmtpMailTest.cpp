#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AttachmentEncoding.h"
#include "mail/mime/MimeDecoder.h"
#include "mail/net/ProxyServer.h"
#include "mail/smtp/SMTP.h"
#include "store/ResultCodes.h"
#include "tests/mail/net/ServerLog.h"
#include "tests/mail/net/MailEnv.h"

namespace harbolinth {
namespace {

using test::MailEnvTest;

// A guard against mail that never arrives, not a measure of anything.
constexpr int kDeliveryGuardSeconds = 30;

class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::map<std::string, std::string> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::make_unique<std::string>(old) : nullptr);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old) {
                ::setenv(name.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// A mail as Python's email package sees it.
struct Delivered {
    std::string path;
    std::string to;
    int parts = 0;
    struct Attachment {
        std::string name;        // email.policy.default
        std::string legacyName;  // email.policy.compat32
        size_t size = 0;
        std::string sha256;
    };
    std::vector<Attachment> attachments;
};

struct Account {
    std::string address;
    std::string password;
};

class SmtpMailTest : public MailEnvTest<> {
protected:
    void SetUp() override {
        MailEnvTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* user : {"ALICE", "BOB", "CAROL"}) {
            const std::string prefix = std::string("HARBOLINTH_TEST_") + user;
            const char* address = std::getenv((prefix + "_ADDRESS").c_str());
            const char* password = std::getenv((prefix + "_PASSWORD").c_str());
            ASSERT_TRUE(address && password) << prefix << "_ADDRESS and _PASSWORD are needed";
            accounts_[user] = {address, password};
        }
        const char* root = std::getenv("HARBOLINTH_MAILENV_MAILROOT");
        const char* domain = std::getenv("HARBOLINTH_TEST_MAIL_DOMAIN");
        ASSERT_NE(domain, nullptr);
        mailRoot_ = std::string(root ? root : "/var/vmail") + "/" + domain;
        std::string pattern = (std::filesystem::temp_directory_path() / "smtp-mail-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        for (const auto& path : delivered_) RemoveMail(path);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Removes a delivered mail from new/ or cur/: a later delivery to the same mailbox may have
    // moved it to cur/, where Dovecot appends its flags to the name.
    static void RemoveMail(const std::filesystem::path& path) {
        const std::string unique = path.filename().string().substr(0, path.filename().string().find(':'));
        const std::filesystem::path maildir = path.parent_path().parent_path();
        for (const char* folder : {"new", "cur"}) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(maildir / folder, error)) {
                const std::string name = entry.path().filename().string();
                if (name.substr(0, name.find(':')) == unique) std::filesystem::remove(entry.path(), error);
            }
        }
    }

    // A part file of size bytes under the given name; the run's token keeps the names, and
    // so the subjects, of this run apart from every other.
    std::string WritePart(const std::string& name, size_t size) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << test::SampleBytes(size, static_cast<uint32_t>(size));
        return path;
    }

    static std::string Token() {
        static int counter = 0;
        return std::to_string(::getpid()) + "-" + std::to_string(++counter);
    }

    std::string Maildir(const std::string& address) const {
        return mailRoot_ + "/" + address.substr(0, address.find('@')) + "/Maildir";
    }

    // Waits for count mails with this subject in the account's mailbox and reads them with
    // Python's email package. They are removed at the end of the test.
    std::vector<Delivered> WaitForMail(const std::string& address, const std::string& subject,
                                       size_t count = 1) {
        const std::string command = std::string("'") + HARBOLINTH_PYTHON3 + "' '" +
                                    HARBOLINTH_SMTP_TEST_DATA + "/inspect_mail.py' '" +
                                    Maildir(address) + "' '" + subject + "' " +
                                    std::to_string(count) + " " +
                                    std::to_string(kDeliveryGuardSeconds);
        std::vector<Delivered> mails;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return mails;
        std::string output;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        ::pclose(pipe);
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            if (fields.empty()) continue;
            if (fields[0] == "message" && fields.size() == 2) {
                mails.emplace_back();
                mails.back().path = fields[1];
                delivered_.push_back(fields[1]);
            } else if (mails.empty()) {
                continue;
            } else if (fields[0] == "to" && fields.size() >= 1) {
                mails.back().to = fields.size() > 1 ? fields[1] : "";
            } else if (fields[0] == "parts" && fields.size() == 2) {
                mails.back().parts = std::atoi(fields[1].c_str());
            } else if (fields[0] == "attachment" && fields.size() == 5) {
                mails.back().attachments.push_back(
                    {fields[1], fields[2], std::stoul(fields[3]), fields[4]});
            }
        }
        return mails;
    }

    // The checks of one delivered part: one attachment, its name, its bytes, as Python reads
    // it, and as the POP3 side of this program extracts it.
    void ExpectPart(const Delivered& mail, const std::string& name, const std::string& partPath,
                    const std::string& to) {
        SCOPED_TRACE(mail.path);
        const std::string data = ReadFile(partPath);
        EXPECT_EQ(mail.to, to);
        EXPECT_EQ(mail.parts, 3);  // multipart/mixed, the text part, the attachment
        ASSERT_EQ(mail.attachments.size(), 1u);
        EXPECT_EQ(mail.attachments[0].name, name);
        EXPECT_EQ(mail.attachments[0].legacyName, name);
        EXPECT_EQ(mail.attachments[0].size, data.size());
        EXPECT_EQ(mail.attachments[0].sha256, Sha256Hex(data));
        const std::string extracted = (dir_ / "extracted.bin").string();
        EXPECT_EQ(MimeDecoder::ExtractAttachment(mail.path, extracted), S_OK);
        EXPECT_TRUE(ReadFile(extracted) == data);
    }

    SMTP::Timeouts Guards() const {
        SMTP::Timeouts limits;
        limits.greetingMs = limits.commandMs = limits.dataStartMs = limits.dataEndMs = 60000;
        return limits;
    }

    std::map<std::string, Account> accounts_;
    std::string mailRoot_;
    std::filesystem::path dir_;
    std::vector<std::string> delivered_;
};

enum class Route { Direct, Socks5WithPassword, HttpWith407 };

struct SendCase {
    const char* name;
    bool submissions;  // implicit TLS on 465, else STARTTLS on 587 (or 25)
    bool port25;
    Route route;
};

class SmtpSendToSelfTest : public SmtpMailTest, public testing::WithParamInterface<SendCase> {
protected:
    RelayParameters Relay(const SendCase& c, int destinationPort) const {
        RelayParameters parameters;
        const bool http = c.route == Route::HttpWith407;
        parameters.method = http ? RelayParameters::kMethodHttp : RelayParameters::kMethodSocks;
        parameters.socksVersion = http ? 0 : 5;
        parameters.proxy = env_.proxyHost + ":" +
                           std::to_string(http ? env_.httpProxyAuthPort : env_.socksAuthPort);
        parameters.listenPort = 0;  // any free port: tests may run side by side
        parameters.destinationHost = env_.host;
        parameters.destinationPort = destinationPort;
        return parameters;
    }
};

// Two parts of one file on one connection, the way an upload sends them.
TEST_P(SmtpSendToSelfTest, PartsArriveAndReadBackInPython) {
    const SendCase& c = GetParam();
    const Account& alice = accounts_["ALICE"];
    const int port = c.submissions ? env_.smtpsPort : c.port25 ? 25 : env_.submissionPort;
    ScopedEnvironment environment(
        c.route == Route::Socks5WithPassword
            ? std::map<std::string, std::string>{{"SOCKS5_USER", env_.proxyUser},
                                                 {"SOCKS5_PASSWD", env_.proxyPassword}}
        : c.route == Route::HttpWith407
            ? std::map<std::string, std::string>{{"HTTP_PROXY_USER", env_.proxyUser},
                                                 {"HTTP_PROXY_PASSWORD", env_.proxyPassword}}
            : std::map<std::string, std::string>{});
    ProxyServer relay;
    SMTP smtp;
    smtp.SetTimeouts(Guards());
    if (c.route == Route::Direct) {
        ASSERT_EQ(smtp.Configure(env_.host, port, alice.address, alice.password, c.submissions,
                                 nullptr),
                  0);
    } else {
        relay.Configure(Relay(c, port));
        ASSERT_EQ(smtp.Configure("127.0.0.1", port + 2000, alice.address, alice.password,
                                 c.submissions, &relay),
                  0);
    }
    ASSERT_EQ(smtp.Connect(), 0) << smtp.LastReply();

    const std::string file = "报告 " + Token() + ".doc";
    const std::vector<std::pair<std::string, size_t>> parts = {
        {file + ".001", 100001},  // "==" tail
        {file + ".002", 5700},    // whole lines: the empty line before the boundary
    };
    std::vector<std::string> subjects;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string subject = file + "/2/" + std::to_string(i) + "/1";
        subjects.push_back(subject);
        ASSERT_EQ(smtp.Send(parts[i].first, WritePart(parts[i].first, parts[i].second), subject), 0)
            << smtp.LastReply();
    }
    EXPECT_EQ(smtp.Quit(), 0);

    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(subjects[i]);
        const std::vector<Delivered> mails = WaitForMail(alice.address, subjects[i]);
        ASSERT_EQ(mails.size(), 1u);
        ExpectPart(mails[0], parts[i].first, (dir_ / parts[i].first).string(), alice.address);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, SmtpSendToSelfTest,
    testing::Values(SendCase{"Submissions", true, false, Route::Direct},
                    SendCase{"SubmissionStartTls", false, false, Route::Direct},
                    SendCase{"SmtpStartTls", false, true, Route::Direct},
                    SendCase{"Socks5WithPassword", true, false, Route::Socks5WithPassword},
                    SendCase{"HttpWith407StartTls", false, false, Route::HttpWith407}),
    [](const testing::TestParamInfo<SendCase>& info) { return info.param.name; });

TEST_F(SmtpMailTest, TwoExplicitRecipientsForEveryMessage) {
    const Account& alice = accounts_["ALICE"];
    const std::string bob = accounts_["BOB"].address;
    const std::string carol = accounts_["CAROL"].address;
    SMTP smtp;
    smtp.SetTimeouts(Guards());
    ASSERT_EQ(smtp.Configure(env_.host, env_.smtpsPort, alice.address, alice.password, true, nullptr), 0);
    ASSERT_EQ(smtp.Connect(), 0) << smtp.LastReply();
    const std::string file = "shared-" + Token() + ".bin";
    const std::string part = WritePart(file, 3000);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(smtp.AddRecipients(bob, "", ""), 0);
        ASSERT_EQ(smtp.AddRecipients(carol, "", ""), 0);
        ASSERT_EQ(smtp.Send(file, part, file + "/2/" + std::to_string(i) + "/0"), 0) << smtp.LastReply();
    }
    smtp.Quit();
    for (const auto& recipient : {bob, carol}) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(recipient + " " + std::to_string(i));
            const std::vector<Delivered> mails =
                WaitForMail(recipient, file + "/2/" + std::to_string(i) + "/0");
            ASSERT_EQ(mails.size(), 1u);
            ExpectPart(mails[0], file, part, bob + "," + carol);
        }
    }
}

struct LoginCase {
    const char* name;
    bool submissions;
};

class SmtpLoginFailureTest : public SmtpMailTest, public testing::WithParamInterface<LoginCase> {
protected:
    int Port() const { return GetParam().submissions ? env_.smtpsPort : env_.submissionPort; }
};

TEST_P(SmtpLoginFailureTest, WrongPasswordIsMinusOne) {
    SMTP smtp;
    smtp.SetTimeouts(Guards());
    ASSERT_EQ(smtp.Configure(env_.host, Port(), accounts_["ALICE"].address, "not-the-password",
                             GetParam().submissions, nullptr),
              0);
    EXPECT_EQ(smtp.Connect(), -1);
    EXPECT_EQ(smtp.LastCode(), 535);
    const std::string part = WritePart("a.bin", 10);
    EXPECT_NE(smtp.Send("a.bin", part, "a.bin/1/0/0"), 0);
    EXPECT_EQ(smtp.Quit(), 0);
}

// The server's certificate from a CA nobody here trusts: a failure of its own, with the
// fingerprint for the user to judge, before a word of SMTP beyond STARTTLS. Trusting that
// fingerprint then lets the same login through.
TEST_P(SmtpLoginFailureTest, UntrustedCertificateUntilItsFingerprintIsTrusted) {
    const Account& alice = accounts_["ALICE"];
    const std::string emptyBundle = WritePart("no-authorities.pem", 0);
    std::filesystem::create_directory(dir_ / "no-certificates");
    SMTP smtp;
    smtp.SetTimeouts(Guards());
    ASSERT_EQ(smtp.Configure(env_.host, Port(), alice.address, alice.password,
                             GetParam().submissions, nullptr),
              0);
    std::string fingerprint;
    {
        ScopedEnvironment environment({{"SSL_CERT_FILE", emptyBundle},
                                       {"SSL_CERT_DIR", (dir_ / "no-certificates").string()}});
        EXPECT_EQ(smtp.Connect(), Socket::kCertificateUntrusted);
        fingerprint = smtp.PeerFingerprint();
        EXPECT_EQ(fingerprint.size(), 64u);
        EXPECT_FALSE(smtp.IsConnected());
        EXPECT_EQ(smtp.Send("a.bin", WritePart("a.bin", 10), "a.bin/1/0/0"), -1);
        smtp.Quit();

        smtp.SetTrustedFingerprint(fingerprint);
        ASSERT_EQ(smtp.Connect(), 0) << smtp.LastReply();
        EXPECT_EQ(smtp.PeerFingerprint(), fingerprint);
    }
    EXPECT_EQ(smtp.Quit(), 0);
}

// A server that offers no STARTTLS, as Postfix counts the commands of the connection: the
// default login leaves without AUTH; only the account's choice lets the login go in the clear.
TEST_F(SmtpMailTest, ServerWithoutStartTlsSeesNoAuthByDefault) {
    const char* port = std::getenv("HARBOLINTH_TEST_PLAIN_SMTP_PORT");
    ASSERT_NE(port, nullptr) << "the mail environment has no server without STARTTLS";
    const Account& alice = accounts_["ALICE"];
    test::ServerLog log(env_.mailenvDir + "/postfix.log");
    const std::string disconnect = "postfix/plaintext/smtpd[";
    SMTP smtp;
    smtp.SetTimeouts(Guards());
    ASSERT_EQ(smtp.Configure(env_.host, std::atoi(port), alice.address, alice.password, false, nullptr),
              0);
    EXPECT_EQ(smtp.Connect(), E_MAIL_TLS_REQUIRED);
    EXPECT_EQ(smtp.LastFailure().cause, ConnectionFailure::Cause::TlsUnavailable);
    smtp.Quit();
    std::string line = log.NextLineWith(disconnect, " disconnect from ");
    EXPECT_NE(line.find("ehlo=1"), std::string::npos) << line;
    EXPECT_EQ(line.find("auth="), std::string::npos) << line;

    smtp.SetPlainLoginAllowed(true);
    ASSERT_EQ(smtp.Connect(), 0) << smtp.LastReply();
    smtp.Quit();
    line = log.NextLineWith(disconnect, " disconnect from ");
    EXPECT_NE(line.find("auth=1"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Ports, SmtpLoginFailureTest,
                         testing::Values(LoginCase{"Submissions", true},
                                         LoginCase{"SubmissionStartTls", false}),
                         [](const testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

}  // namespace
}  // namespace harbolinth
