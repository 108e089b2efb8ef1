/*
 * Runs one TLS client session over a non-blocking socket by giving OpenSSL two memory BIOs instead
 * of the socket itself. Bytes received on fd_ go through insock_ and Feed into the read BIO; what
 * OpenSSL writes to the other BIO is moved by Flush through outsock_ and sent with SendAll.
 * Handshake, Read, Write and WaitReadable each call into OpenSSL and then flush, so replies the
 * session owes the peer leave at once. The flags pendingError_, peerClosed_ and writeBroken_ carry
 * outcomes between calls: what WaitReadable learns is returned by the next Read, and a broken
 * write stops later writes and the close-notify.
 */
#include "mail/net/TlsConnection.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "mail/net/Socket.h"
#include "mail/net/SocketIo.h"
#include "mail/net/TlsContext.h"
#include "mail/net/WinsockError.h"
#include "platform/Poll.h"

namespace harbolinth {
namespace {

// SSL writes are cut into pieces of one record each, so that outsock never holds more
// than a record or two, whatever the caller hands over at once.
constexpr size_t kWritePiece = 16384;

// SNI carries host names only, so a literal IPv4 or IPv6 address is checked against the
// certificate by SSL_set1_host but not sent as SNI; 16 bytes hold either form.
bool IsAddressLiteral(const std::string& name) {
    unsigned char address[16];
    return ::inet_pton(AF_INET, name.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// A SHA-256 digest is 32 bytes, giving 64 lower-case hex digits, high nibble first: byte 0xA3
// becomes "a3". Empty when the digest fails, and VerifyChain then stores that empty string as the
// fingerprint.
std::string Sha256Hex(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

bool IsWaitOutcome(int result) {
    return result == wsa::kInterrupted || result == wsa::kTimedOut;
}

}  // namespace

TlsConnection::TlsConnection(int fd, TlsContext& context)
    : fd_(fd), insock_(kInitialBufferSize), outsock_(kInitialBufferSize) {
    ssl_ = SSL_new(context.Get());
    // When any allocation fails ssl_ is left null, and Handshake, Read, Write and WaitReadable
    // then return -1 while SendCloseNotify does nothing.
    if (ssl_ == nullptr) return;
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    if (rbio_ == nullptr || wbio_ == nullptr) {
        BIO_free(rbio_);
        BIO_free(wbio_);
        rbio_ = wbio_ = nullptr;
        SSL_free(ssl_);
        ssl_ = nullptr;
        return;
    }
    // An empty read BIO means "more to come", never end of stream: the socket says when
    // the peer has closed.
    BIO_set_mem_eof_return(rbio_, -1);
    // From here the SSL owns both BIOs and frees them with itself, which is why the destructor
    // frees only ssl_; before this line they are freed by hand.
    SSL_set_bio(ssl_, rbio_, wbio_);
    SSL_set_connect_state(ssl_);
    SSL_set_app_data(ssl_, this);
}

TlsConnection::~TlsConnection() {
    SSL_free(ssl_);
}

// Drops ':' and spaces and lower-cases the rest, so "AB:cd:EF" becomes "abcdef" and compares equal
// to Sha256Hex output; any other character is kept and makes the comparison fail.
std::string TlsConnection::NormalizeFingerprint(std::string_view text) {
    std::string hex;
    for (const char c : text) {
        if (c == ':' || c == ' ') continue;
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

int TlsConnection::Handshake(const std::string& serverName, const std::string& trustedFingerprint,
                             const platform::Event* cancel, uint32_t timeoutMs) {
    if (ssl_ == nullptr) return -1;
    trustedFingerprint_ = NormalizeFingerprint(trustedFingerprint);
    if (!serverName.empty()) {
        if (!IsAddressLiteral(serverName) &&
            SSL_set_tlsext_host_name(ssl_, serverName.c_str()) != 1) {
            return -1;
        }
        if (SSL_set1_host(ssl_, serverName.c_str()) != 1) return -1;
    }
    const platform::Deadline deadline(timeoutMs);
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        // Whatever the step produced goes out first: the ClientHello, the Finished, or
        // the alert that tells the server why the handshake ends here.
        const int flushed = Flush(cancel, deadline.RemainingMs());
        if (flushed != 0) {
            if (IsWaitOutcome(flushed)) return flushed;
            std::fprintf(stdout, "Error in socketWrite\n");
            return -1;
        }
        if (result == 1) return 0;
        // Only WANT_READ means the handshake is waiting for the server; any other outcome leaves
        // the loop and is classified below.
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) break;
        size_t received = 0;
        const int filled = Fill(cancel, deadline.RemainingMs(), received);
        if (IsWaitOutcome(filled)) return filled;
        if (filled != 0 || received == 0) {
            std::fprintf(stderr, "sslRead error in sslDoHandhake\n");
            return -1;
        }
    }
    // untrusted_ is set only by VerifyChain on a rejected certificate, which separates
    // kCertificateUntrusted from other handshake failures.
    if (untrusted_) {
        std::fprintf(stderr, "SSL: server certificate not trusted: %ld (%s), SHA-256 %s\n",
                     verifyError_, X509_verify_cert_error_string(verifyError_),
                     fingerprint_.c_str());
        return Socket::kCertificateUntrusted;
    }
    std::fprintf(stderr, "sslRead error in sslDoHandhake\n");
    return -1;
}

// Decides whether the server chain is accepted, given OpenSSL's store context. The leaf
// fingerprint is taken before verifying so it is known whatever the outcome. Returning 1 accepts,
// 0 aborts the handshake; on a fingerprint match the store's error is reset to X509_V_OK so
// OpenSSL does not treat the chain as failed, while verifyError_ keeps the real cause.
int TlsConnection::VerifyChain(X509_STORE_CTX* store) {
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    fingerprint_ = leaf ? Sha256Hex(leaf) : std::string();
    if (X509_verify_cert(store) == 1) {
        verifyError_ = X509_V_OK;
        return 1;
    }
    verifyError_ = X509_STORE_CTX_get_error(store);
    if (!trustedFingerprint_.empty() && trustedFingerprint_ == fingerprint_) {
        trustedByFingerprint_ = true;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    untrusted_ = true;
    return 0;
}

int TlsConnection::Read(void* destination, size_t wanted, size_t& received,
                        const platform::Event* cancel, uint32_t timeoutMs) {
    received = 0;
    if (ssl_ == nullptr || wanted == 0) return -1;
    // SSL_read takes an int count, so requests beyond INT_MAX are cut to it and the rest is left
    // for the next call.
    const int asked = static_cast<int>(std::min<size_t>(wanted, INT_MAX));
    bool filled = false;
    for (;;) {
        ERR_clear_error();
        const int count = SSL_read(ssl_, destination, asked);
        const int error = count > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, count);
        // A reply the session owes the peer (a key update, an alert) leaves at once.
        const int flushed = Flush(cancel, timeoutMs);
        if (count > 0) {
            received = static_cast<size_t>(count);
            return 0;
        }
        if (flushed != 0) {
            if (!IsWaitOutcome(flushed)) std::fprintf(stdout, "Socket send error:  %d\n", flushed);
            return flushed;
        }
        if (error == SSL_ERROR_ZERO_RETURN) return 2;
        if (error != SSL_ERROR_WANT_READ) {
            if (pendingError_ != 0) return pendingError_;
            return ReportFailure();
        }
        // A failure WaitReadable recorded while OpenSSL still wants bytes is returned once and
        // cleared.
        if (pendingError_ != 0) {
            const int pending = pendingError_;
            pendingError_ = 0;
            return pending;
        }
        if (peerClosed_) return 1;
        // At most one Fill per call: when the bytes fed in held only protocol records, such as a
        // session ticket, Read returns 0 with received 0 instead of blocking a second time, so one
        // call blocks at most once.
        if (filled) return 0;
        size_t got = 0;
        const int result = Fill(cancel, timeoutMs, got);
        if (result != 0) return result;
        if (got == 0) return 1;
        filled = true;
    }
}

int TlsConnection::Write(const void* data, size_t length, size_t& sent,
                         const platform::Event* cancel, uint32_t inactivityMs) {
    sent = 0;
    if (ssl_ == nullptr || writeBroken_) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (sent < length) {
        // Pieces of at most kWritePiece: 40000 bytes go as 16384, 16384 and 7232, each flushed
        // before the next is encrypted, and sent counts only pieces fully flushed.
        const size_t piece = std::min(kWritePiece, length - sent);
        ERR_clear_error();
        if (SSL_write(ssl_, bytes + sent, static_cast<int>(piece)) != static_cast<int>(piece)) {
            // A failed SSL_write marks the session so later Write calls return -1 at once and
            // SendCloseNotify stays silent.
            writeBroken_ = true;
            return -1;
        }
        const int flushed = Flush(cancel, inactivityMs);
        if (flushed != 0) return flushed;
        sent += piece;
    }
    return 0;
}

// SSL_peek looks for decoded application bytes without taking them, so they stay for Read. Each
// round flushes, then waits on fd_ and feeds what arrived; a failure or close learned here is kept
// in pendingError_ or peerClosed_ and reported as readable, leaving Read to return it.
int TlsConnection::WaitReadable(uint32_t timeoutMs, bool& readable,
                                const platform::Event* cancel) {
    if (ssl_ == nullptr) return -1;
    const platform::Deadline deadline(timeoutMs);
    for (;;) {
        if (cancel && cancel->IsSet()) return wsa::kInterrupted;
        if (pendingError_ != 0 || peerClosed_) {
            readable = true;
            return 0;
        }
        ERR_clear_error();
        uint8_t byte = 0;
        const int count = SSL_peek(ssl_, &byte, 1);
        const int error = count > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, count);
        const int flushed = Flush(cancel, deadline.RemainingMs());
        // Only cancel returns straight away; a flush time-out or error is kept for Read, so
        // WaitReadable itself reports readiness.
        if (flushed == wsa::kInterrupted) return flushed;
        if (flushed != 0) pendingError_ = flushed;
        if (count > 0 || error == SSL_ERROR_ZERO_RETURN || pendingError_ != 0) {
            readable = true;
            return 0;
        }
        if (error != SSL_ERROR_WANT_READ) {
            pendingError_ = ReportFailure();
            readable = true;
            return 0;
        }
        const int waited = netio::WaitFd(fd_, POLLIN, cancel, deadline.RemainingMs());
        if (waited == wsa::kTimedOut) return 0;
        if (waited != 0) return waited;
        size_t got = 0;
        const int result = netio::ReceiveNow(fd_, insock_.data(), insock_.size(), got);
        if (result == wsa::kWouldBlock) continue;
        if (result != 0) {
            pendingError_ = result;
        } else if (got == 0) {
            peerClosed_ = true;
        } else {
            Feed(got);
        }
    }
}

// Queues a close-notify and sends it with MSG_DONTWAIT, stopping at the first short or failed
// send, so this never waits for the peer. Nothing is sent before a finished handshake or after a
// broken write.
void TlsConnection::SendCloseNotify() {
    if (ssl_ == nullptr || !SSL_is_init_finished(ssl_) || writeBroken_) return;
    SSL_shutdown(ssl_);
    while (BIO_ctrl_pending(wbio_) > 0) {
        const int count = BIO_read(wbio_, outsock_.data(), static_cast<int>(outsock_.size()));
        if (count <= 0) return;
        const ssize_t sent = ::send(fd_, outsock_.data(), static_cast<size_t>(count),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent != count) return;
    }
}

// received 0 with result 0 is the peer's orderly close, recorded in peerClosed_ rather than fed to
// OpenSSL.
int TlsConnection::Fill(const platform::Event* cancel, uint32_t timeoutMs, size_t& received) {
    const int result =
        netio::ReceiveSome(fd_, insock_.data(), insock_.size(), received, cancel, timeoutMs);
    if (result != 0) return result;
    if (received == 0) {
        peerClosed_ = true;
        return 0;
    }
    Feed(received);
    return 0;
}

void TlsConnection::Feed(size_t count) {
    // A memory BIO takes everything it is given.
    BIO_write(rbio_, insock_.data(), static_cast<int>(count));
    // A receive that filled insock suggests more is waiting: take bigger bites next time.
    if (count == insock_.size()) Grow(insock_);
}

// outsock_ is doubled until it holds all pending bytes or passes kRecordLimit, then the BIO is
// drained in pieces of its size. Each piece goes out whole through SendAll, whose limit restarts
// while the peer takes bytes.
int TlsConnection::Flush(const platform::Event* cancel, uint32_t inactivityMs) {
    while (BIO_ctrl_pending(wbio_) > 0) {
        const size_t pending = BIO_ctrl_pending(wbio_);
        while (pending > outsock_.size() && outsock_.size() <= kRecordLimit) Grow(outsock_);
        const size_t take = std::min(pending, outsock_.size());
        const int count = BIO_read(wbio_, outsock_.data(), static_cast<int>(take));
        if (count <= 0) return -1;
        size_t sent = 0;
        const int result =
            netio::SendAll(fd_, outsock_.data(), static_cast<size_t>(count), sent, cancel,
                           inactivityMs);
        if (result != 0) {
            // Part of a record went out: nothing can follow it on this connection.
            writeBroken_ = true;
            return result;
        }
    }
    return 0;
}

// Classifies the last queued OpenSSL error: a reason from SSL_AD_REASON_OFFSET up carries an
// alert, printed as the reason minus the offset. Then any queued alert is sent once without
// waiting, and pendingError_ becomes -1 so later WaitReadable calls report readable and Read
// returns the failure.
int TlsConnection::ReportFailure() {
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    if (reason >= SSL_AD_REASON_OFFSET) {
        // OpenSSL ends a session only on fatal alerts; warnings other than close-notify are
        // dropped before they reach here.
        std::fprintf(stderr, "SSL: Closing on client alert %d: %d\n", SSL3_AL_FATAL,
                     reason - SSL_AD_REASON_OFFSET);
    } else {
        std::fprintf(stderr, "SSL: Closing on protocol error %d\n", reason);
    }
    // An alert OpenSSL queued in answer goes out once, without waiting.
    while (BIO_ctrl_pending(wbio_) > 0 && !writeBroken_) {
        const int count = BIO_read(wbio_, outsock_.data(), static_cast<int>(outsock_.size()));
        if (count <= 0) break;
        if (::send(fd_, outsock_.data(), static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            count) {
            break;
        }
    }
    pendingError_ = -1;
    return -1;
}

// Doubles only while the size is at most kRecordLimit, so a buffer never grows past twice
// kRecordLimit; once past the limit it stays as it is.
void TlsConnection::Grow(std::vector<uint8_t>& buffer) {
    if (buffer.size() > kRecordLimit) return;
    buffer.resize(buffer.size() * 2);
}

}  // namespace harbolinth
