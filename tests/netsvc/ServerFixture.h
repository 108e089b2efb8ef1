#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>

#include "tests/mail/net/MailEnv.h"
#include "tests/netsvc/HttpsServer.h"
#include "tests/netsvc/NetTestSupport.h"

namespace harbolinth::test {

// Three local HTTPS servers for a test suite: one whose certificate the test CA signed for
// localhost (trusted, through SSL_CERT_FILE as the mail environment sets it), one with a
// self-signed certificate, and one with the trusted certificate on 127.0.0.2, a name the
// certificate does not hold.
class ServerFixture : public MailEnvTest<> {
protected:
    static void SetUpTestSuite() {
        MailEnv env;
        if (!env.Load()) return;
        const QString tls = QString::fromStdString(env.mailenvDir) + "/tls/";
        trusted_ = StartServer(tls + "server-chain.pem", tls + "server.key", "127.0.0.1");
        wrongName_ = StartServer(tls + "server-chain.pem", tls + "server.key", "127.0.0.2");
        selfSignedDir_ = std::make_unique<QTemporaryDir>();
        const QString certificate = selfSignedDir_->path() + "/self.pem";
        const QString key = selfSignedDir_->path() + "/self.key";
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                  "-subj", "/CN=localhost", "-addext",
                                  "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key,
                                  "-out", certificate});
        if (openssl.waitForFinished(60000) && openssl.exitCode() == 0) {
            selfSigned_ = StartServer(certificate, key, "127.0.0.1");
        }
    }

    static void TearDownTestSuite() {
        trusted_.reset();
        wrongName_.reset();
        selfSigned_.reset();
        selfSignedDir_.reset();
    }

    void SetUp() override {
        MailEnvTest<>::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(trusted_ && wrongName_ && selfSigned_) << "the test servers did not start";
    }

    static std::unique_ptr<HttpsServer> StartServer(const QString& chain, const QString& key,
                                                    const QString& host) {
        auto server = std::make_unique<HttpsServer>();
        if (!server->Start(chain, key, host)) {
            ADD_FAILURE() << "HTTPS server on " << host.toStdString()
                          << " did not start: " << server->Error().toStdString();
            return nullptr;
        }
        return server;
    }

    // A port on which nothing listens.
    static quint16 ClosedPort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    static inline std::unique_ptr<HttpsServer> trusted_;
    static inline std::unique_ptr<HttpsServer> wrongName_;
    static inline std::unique_ptr<HttpsServer> selfSigned_;
    static inline std::unique_ptr<QTemporaryDir> selfSignedDir_;
};

}  // namespace harbolinth::test
