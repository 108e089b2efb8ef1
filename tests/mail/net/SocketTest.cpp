/*
 * Tests Socket against in-process peers that a TestListener serves with a callback taking the
 * accepted descriptor: argument checks, host lookup failure, plain data and end of stream, reuse
 * after Close, local host name buffer rules, time limits and cancel events on every blocking
 * operation, and TLS through a self-signed TestCertificate served with OpenSSL. The TLS cases
 * cover refusal with the peer's fingerprint, trust by fingerprint in several spellings, partial
 * reads of an already decoded record, a large send, and the Receive result for each way a session
 * can end.
 */
#include "mail/net/Socket.h"

#include <gtest/gtest.h>

#include <csignal>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "tests/mail/net/TestCertificate.h"
#include "tests/mail/net/TestListener.h"

namespace harbolinth {
namespace {

using test::TestCertificate;
using test::TestListener;

// Reads until count bytes arrived or Receive reports anything but data.
std::string ReceiveText(Socket& socket, size_t count) {
    std::string text;
    while (text.size() < count) {
        bool readable = false;
        if (socket.WaitReadable(platform::kInfinite, readable) != 0 || !readable) break;
        char buffer[4096];
        // Never asks for more than still missing, so bytes beyond count stay in the socket for
        // later reads.
        size_t length = std::min(sizeof buffer, count - text.size());
        if (socket.Receive(buffer, length) != 0) break;
        if (length == 0 && !socket.IsTlsConnected()) break;
        text.append(buffer, length);
    }
    return text;
}

int SendText(Socket& socket, const std::string& text) {
    size_t length = text.size();
    return socket.Send(text.data(), length);
}

TEST(SocketTest, ConnectRefusesAnEmptyHostOrPortZero) {
    struct Case {
        const char* host;
        int port;
    };
    // An empty host and port 0 are both refused with -1 before any connection attempt.
    for (const Case& c : {Case{"", 110}, Case{"127.0.0.1", 0}}) {
        Socket socket;
        ASSERT_EQ(socket.Create(), 0);
        EXPECT_EQ(socket.Connect(c.host, c.port), -1) << "host '" << c.host << "' port " << c.port;
    }
}

TEST(SocketTest, NameThatDoesNotResolveIsReportedAsHostNotFound) {
    Socket socket;
    ASSERT_EQ(socket.Create(), 0);
    // A name that does not resolve gives wsa::kHostNotFound, not the generic -1.
    EXPECT_EQ(socket.Connect("no-such-host.invalid", 110), wsa::kHostNotFound);
}

TEST(SocketTest, PlainConnectionDeliversBytesThenReportsThePeerClosing) {
    // Both a numeric address and a name that must be resolved are tried.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        TestListener peer([](int fd) { test::WriteAll(fd, "+OK hello\r\n"); });
        Socket socket;
        ASSERT_EQ(socket.Create(), 0);
        ASSERT_EQ(socket.Connect(host, peer.Port()), 0) << host;
        EXPECT_EQ(ReceiveText(socket, 11), "+OK hello\r\n");
        char buffer[16];
        size_t length = sizeof buffer;
        // Once the peer's data is consumed, its end shows as success with zero length.
        EXPECT_EQ(socket.Receive(buffer, length), 0);
        EXPECT_EQ(length, 0u);
    }
}

TEST(SocketTest, CloseOfANeverConnectedSocketLeavesItReusable) {
    Socket socket;
    // Close before Create succeeds, and the socket can still be created and used afterwards.
    EXPECT_EQ(socket.Close(), 0);
    ASSERT_EQ(socket.Create(), 0);
    EXPECT_EQ(socket.Close(), 0);
    TestListener peer([](int fd) { test::WriteAll(fd, "x"); });
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), 0);
    EXPECT_EQ(ReceiveText(socket, 1), "x");
}

TEST(SocketTest, OperationsOnAClosedSocketFailWithoutSending) {
    Socket socket;
    char buffer[4] = {};
    size_t length = sizeof buffer;
    // Without Create, Send and Receive give wsa::kNotSocket.
    EXPECT_EQ(socket.Send(buffer, length), wsa::kNotSocket);
    length = sizeof buffer;
    EXPECT_EQ(socket.Receive(buffer, length), wsa::kNotSocket);
    length = 0;
    // A zero length, with or without a buffer, gives -1 instead.
    EXPECT_EQ(socket.Send(buffer, length), -1);
    EXPECT_EQ(socket.Send(nullptr, length), -1);
}

TEST(SocketTest, LocalHostNameFitsOrLeavesTheBufferZeroFilled) {
    char name[256];
    ASSERT_EQ(Socket::GetLocalHostName(name, sizeof name), 0);
    const size_t length = std::strlen(name);
    ASSERT_GT(length, 0u);

    std::vector<char> exact(length + 1, 'x');
    // length+1 bytes hold the name and its terminator exactly.
    EXPECT_EQ(Socket::GetLocalHostName(exact.data(), exact.size()), 0);
    EXPECT_STREQ(exact.data(), name);

    std::vector<char> tooShort(length, 'x');
    // One byte short: -1, and every byte that was 'x' is now zero.
    EXPECT_EQ(Socket::GetLocalHostName(tooShort.data(), tooShort.size()), -1);
    EXPECT_EQ(std::string(tooShort.begin(), tooShort.end()), std::string(length, '\0'));
}

// A peer that takes the connection and then neither reads nor writes until released.
class StallingPeerTest : public testing::Test {
protected:
    // The peer blocks on release_ for up to 30 s; TearDown sets it so the peer returns at the end
    // of each test instead of holding the connection.
    platform::Event release_{true, false};
    platform::Event cancel_{true, false};
    TestListener peer_{[this](int) { release_.Wait(30000); }};

    void TearDown() override { release_.Set(); }
};

enum class Operation { WaitReadable, Receive, Send, TlsHandshake };

struct StallCase {
    const char* name;
    Operation operation;
    bool byCancel;  // else by a short time limit
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StallTest : public StallingPeerTest, public testing::WithParamInterface<StallCase> {};

TEST_P(StallTest, CancelEventOrTimeLimitEndsTheWait) {
    const StallCase& c = GetParam();
    Socket socket;
    socket.SetCancelEvent(&cancel_);
    Socket::Timeouts limits;
    // Cancel cases keep the default limits so only the event can end the wait; the others give
    // each operation 50 ms.
    if (!c.byCancel) limits.receiveMs = limits.sendMs = limits.handshakeMs = 50;
    socket.SetTimeouts(limits);
    ASSERT_EQ(socket.Create(), 0);
    // With TLS enabled, Connect itself runs the handshake, which waits on a peer that never
    // answers.
    if (c.operation == Operation::TlsHandshake) {
        ASSERT_EQ(socket.EnableTls(), 0);
    }

    std::thread canceller;
    if (c.byCancel) {
        // Sets the event 20 ms in, while the operation below is blocked.
        canceller = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            cancel_.Set();
        });
    }
    int result = 0;
    bool readable = false;
    if (c.operation == Operation::TlsHandshake) {
        result = socket.Connect("127.0.0.1", peer_.Port());
    } else {
        ASSERT_EQ(socket.Connect("127.0.0.1", peer_.Port()), 0);
        if (c.operation == Operation::WaitReadable) {
            result = socket.WaitReadable(c.byCancel ? platform::kInfinite : 50, readable);
        } else if (c.operation == Operation::Receive) {
            char buffer[64];
            size_t length = sizeof buffer;
            result = socket.Receive(buffer, length);
            // The stalling peer never writes, so no bytes are expected.
            EXPECT_EQ(length, 0u);
        } else {
            // More than any socket buffer on loopback takes from a peer that never reads.
            std::vector<char> data(64 << 20, 'a');
            size_t length = data.size();
            result = socket.Send(data.data(), length);
            // The send stops partway, and length reports how much went out.
            EXPECT_LT(length, data.size());
        }
    }
    if (canceller.joinable()) canceller.join();

    if (c.byCancel) {
        EXPECT_EQ(result, Socket::kCancelled);
    } else if (c.operation == Operation::WaitReadable) {
        EXPECT_EQ(result, 0);  // running out of time is no error here, just not readable
    } else {
        // Receive, Send and the handshake report running out of time as wsa::kTimedOut.
        EXPECT_EQ(result, wsa::kTimedOut);
    }
    EXPECT_FALSE(readable);
    // Once set, the event refuses every further wait at once.
    if (c.byCancel && c.operation != Operation::TlsHandshake) {
        EXPECT_EQ(socket.WaitReadable(platform::kInfinite, readable), Socket::kCancelled);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StallTest,
    testing::Values(StallCase{"WaitReadableCancelled", Operation::WaitReadable, true},
                    StallCase{"WaitReadableTimedOut", Operation::WaitReadable, false},
                    StallCase{"ReceiveCancelled", Operation::Receive, true},
                    StallCase{"ReceiveTimedOut", Operation::Receive, false},
                    StallCase{"SendCancelled", Operation::Send, true},
                    StallCase{"SendTimedOut", Operation::Send, false},
                    StallCase{"HandshakeCancelled", Operation::TlsHandshake, true},
                    StallCase{"HandshakeTimedOut", Operation::TlsHandshake, false}),
    [](const testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// A TLS server with a certificate that no trust store knows. OpenSSL writes its socket with
// write(), so a client that has already closed would kill the test with SIGPIPE; the peer
// must see EPIPE instead, as a real server does.
class TlsPeerTest : public testing::Test {
protected:
    // Ignored once for the whole suite, before any peer writes.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // Runs the server handshake on fd and then body with the session; false when the
    // handshake failed.
    bool Serve(int fd, const std::function<void(SSL*)>& body) {
        // A fresh session from the test certificate's server context for each connection, freed
        // whether or not the handshake succeeded.
        SSL* ssl = SSL_new(certificate_.ServerContext());
        SSL_set_fd(ssl, fd);
        const bool accepted = SSL_accept(ssl) == 1;
        if (accepted) body(ssl);
        SSL_free(ssl);
        return accepted;
    }

    // Reads until SSL_read reports close or error, which keeps the peer in the session until the
    // client is done.
    static std::string ReadSession(SSL* ssl) {
        std::string data;
        char chunk[16384];
        for (;;) {
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) return data;
            data.append(chunk, static_cast<size_t>(n));
        }
    }

    TestCertificate certificate_;
};

TEST_F(TlsPeerTest, UntrustedCertificateIsRefusedWithItsFingerprintAndNothingIsSent) {
    // Starts true so the check below passes only if Serve ran and reported a failed handshake.
    std::atomic<bool> accepted{true};
    std::string received;
    {
        TestListener peer([&](int fd) {
            accepted = Serve(fd, [&](SSL* ssl) { received = ReadSession(ssl); });
            // Any bytes left after the failed handshake are read raw, so plaintext sent by the
            // client would appear in received.
            received += test::ReadAll(fd);
        });
        Socket socket;
        ASSERT_EQ(socket.Create(), 0);
        ASSERT_EQ(socket.EnableTls(), 0);
        EXPECT_EQ(socket.Connect("127.0.0.1", peer.Port()), Socket::kCertificateUntrusted);
        EXPECT_EQ(socket.PeerFingerprint(), certificate_.Fingerprint());
        // The peer's certificate is self-signed and unknown to the trust store.
        EXPECT_EQ(socket.VerifyError(), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
        EXPECT_FALSE(socket.IsTlsConnected());
        EXPECT_EQ(SendText(socket, "PASS secret\r\n"), -1);
        socket.Close();
        // The fingerprint survives Close.
        EXPECT_EQ(socket.PeerFingerprint(), certificate_.Fingerprint());
    }
    // Checked after the listener's scope has ended.
    EXPECT_FALSE(accepted);
    EXPECT_EQ(received.find("PASS"), std::string::npos);
}

TEST_F(TlsPeerTest, TrustedFingerprintAcceptsExactlyThatCertificate) {
    // Builds the same fingerprint in uppercase with a colon between each pair of characters; it
    // must be accepted too.
    std::string upperWithColons;
    for (size_t i = 0; i < certificate_.Fingerprint().size(); i += 2) {
        if (i) upperWithColons += ':';
        upperWithColons += static_cast<char>(std::toupper(certificate_.Fingerprint()[i]));
        upperWithColons += static_cast<char>(std::toupper(certificate_.Fingerprint()[i + 1]));
    }
    std::string other = certificate_.Fingerprint();
    // Changes only the first character, so this fingerprint matches nothing.
    other[0] = other[0] == '0' ? '1' : '0';
    struct Case {
        std::string trusted;
        int expected;
    };
    for (const Case& c : {Case{certificate_.Fingerprint(), 0}, Case{upperWithColons, 0},
                          Case{other, Socket::kCertificateUntrusted}}) {
        TestListener peer([&](int fd) {
            Serve(fd, [](SSL* ssl) {
                SSL_write(ssl, "+OK ready\r\n", 11);
                ReadSession(ssl);
            });
        });
        Socket socket;
        socket.SetTrustedFingerprint(c.trusted);
        ASSERT_EQ(socket.Create(), 0);
        ASSERT_EQ(socket.EnableTls(), 0);
        ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), c.expected) << c.trusted;
        // Refused connections have nothing more to check.
        if (c.expected != 0) continue;
        EXPECT_TRUE(socket.TrustedByFingerprint());
        // VerifyError still reports the self-signed certificate even though the fingerprint made
        // it trusted.
        EXPECT_EQ(socket.VerifyError(), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
        EXPECT_EQ(ReceiveText(socket, 11), "+OK ready\r\n");
    }
}

TEST_F(TlsPeerTest, ReadReturnsWhatWasAskedAndKeepsTheRestReadable) {
    // 3000 bytes of a..z repeating, sent with one SSL_write.
    std::string record(3000, '\0');
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>('a' + i % 26);
    TestListener peer([&](int fd) {
        Serve(fd, [&](SSL* ssl) {
            SSL_write(ssl, record.data(), static_cast<int>(record.size()));
            ReadSession(ssl);  // stay until the client is done
        });
    });
    Socket socket;
    socket.SetTrustedFingerprint(certificate_.Fingerprint());
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.EnableTls(), 0);
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), 0);

    // ReceiveText stops at 100 bytes, leaving 2900 already decoded.
    std::string text = ReceiveText(socket, 100);
    ASSERT_EQ(text.size(), 100u);
    // The rest of the record is decoded already and the socket has nothing more: still
    // readable, and the next reads return it without waiting.
    bool readable = false;
    ASSERT_EQ(socket.WaitReadable(0, readable), 0);
    EXPECT_TRUE(readable);
    while (text.size() < record.size()) {
        // 700-byte reads take the remaining 2900 bytes in five calls: four full, then 100.
        char buffer[700];
        size_t length = sizeof buffer;
        ASSERT_EQ(socket.Receive(buffer, length), 0);
        ASSERT_GT(length, 0u);
        text.append(buffer, length);
    }
    EXPECT_EQ(text, record);
    readable = false;
    // All decoded data has been read and the peer sent nothing more, so the socket is no longer
    // readable.
    ASSERT_EQ(socket.WaitReadable(0, readable), 0);
    EXPECT_FALSE(readable);
}

TEST_F(TlsPeerTest, LargeSendArrivesWhole) {
    // 1 << 20 | 12345 is 1060921 bytes, more than one record, filled with a position-dependent
    // pattern so shifted or lost chunks show.
    std::string data(1 << 20 | 12345, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    {
        // The peer answers once it has everything, as a mail server answers the end of a
        // message. Closing earlier, with the session tickets still unread, would make the
        // kernel reset the connection and drop what the peer had not read yet.
        TestListener peer([&](int fd) {
            Serve(fd, [&](SSL* ssl) {
                char chunk[16384];
                // Reads until the whole message has arrived, then answers.
                while (received.size() < data.size()) {
                    const int n = SSL_read(ssl, chunk, sizeof chunk);
                    if (n <= 0) break;
                    received.append(chunk, static_cast<size_t>(n));
                }
                SSL_write(ssl, "done", 4);
                ReadSession(ssl);
            });
        });
        Socket socket;
        socket.SetTrustedFingerprint(certificate_.Fingerprint());
        ASSERT_EQ(socket.Create(), 0);
        ASSERT_EQ(socket.EnableTls(), 0);
        ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), 0);
        size_t length = data.size();
        // Success with length unchanged means every byte was sent.
        ASSERT_EQ(socket.Send(data.data(), length), 0);
        EXPECT_EQ(length, data.size());
        EXPECT_EQ(ReceiveText(socket, 4), "done");
        socket.Close();
    }
    // Compared as a bool so a failure does not print both megabyte strings.
    EXPECT_TRUE(received == data);
}

struct EndCase {
    const char* name;
    std::function<void(SSL*, int fd)> end;
    int expected;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TlsEndTest : public TlsPeerTest, public testing::WithParamInterface<EndCase> {};

TEST_P(TlsEndTest, ReadReportsHowTheSessionEnded) {
    TestListener peer([&](int fd) {
        Serve(fd, [&](SSL* ssl) {
            SSL_write(ssl, "hi", 2);
            GetParam().end(ssl, fd);
        });
    });
    Socket socket;
    socket.SetTrustedFingerprint(certificate_.Fingerprint());
    ASSERT_EQ(socket.Create(), 0);
    ASSERT_EQ(socket.EnableTls(), 0);
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.Port()), 0);
    ASSERT_EQ(ReceiveText(socket, 2), "hi");
    int status = 0;
    // Zero with no data means keep reading; the loop stops at the first nonzero status, or after
    // 100 tries.
    for (int i = 0; i < 100 && status == 0; ++i) {
        char buffer[64];
        size_t length = sizeof buffer;
        bool readable = false;
        ASSERT_EQ(socket.WaitReadable(platform::kInfinite, readable), 0);
        status = socket.Receive(buffer, length);
        // Nothing follows "hi", so no read yields data.
        EXPECT_EQ(length, 0u);
    }
    EXPECT_EQ(status, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TlsEndTest,
    testing::Values(
        EndCase{"CloseNotify", [](SSL* ssl, int) { SSL_shutdown(ssl); }, 2},
        EndCase{"TcpCloseWithoutCloseNotify", [](SSL*, int fd) { ::shutdown(fd, SHUT_WR); }, 1},
        // An application record whose protection does not check out.
        EndCase{"CorruptRecord",
                [](SSL*, int fd) { test::WriteAll(fd, std::string("\x17\x03\x03\x00\x20", 5) +
                                                          std::string(32, 'x')); },
                -1}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST(SocketTlsHandshakeTest, PeerThatClosesOrAlertsMidHandshakeFailsTheConnect) {
    // Each script reads the first 5 bytes the client sends and then either returns or answers with
    // an alert.
    const std::vector<std::function<void(int)>> scripts = {
        [](int fd) { test::ReadAll(fd, 5); },
        // A fatal handshake_failure alert in answer to the ClientHello.
        [](int fd) {
            test::ReadAll(fd, 5);
            test::WriteAll(fd, std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
        },
    };
    for (const auto& script : scripts) {
        TestListener peer(script);
        Socket socket;
        ASSERT_EQ(socket.Create(), 0);
        ASSERT_EQ(socket.EnableTls(), 0);
        // A handshake broken off by the peer gives -1, not kCertificateUntrusted, and leaves no
        // TLS session.
        EXPECT_EQ(socket.Connect("127.0.0.1", peer.Port()), -1);
        EXPECT_FALSE(socket.IsTlsConnected());
    }
}

}  // namespace
}  // namespace harbolinth
