#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Event.h"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace harbolinth {

class TlsContext;

// The TLS connection record of one Socket: an OpenSSL client session fed through two
// memory BIOs, so that every byte on the wire passes through the socket's own waits.
// insock holds what was received and is handed to OpenSSL; outsock holds encoded records
// on their way to the socket. Bytes decoded beyond what a read asked for stay inside
// OpenSSL's record layer and come first at the next read.
class TlsConnection {
public:
    // The largest TLS record; a buffer already above it is never doubled again.
    static constexpr size_t kRecordLimit = 18437;
    static constexpr size_t kInitialBufferSize = 1024;

    TlsConnection(int fd, TlsContext& context);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // Runs the client handshake. serverName is sent as SNI (unless it is an address) and
    // checked against the certificate. A certificate that fails verification is still
    // accepted when its SHA-256 fingerprint equals trustedFingerprint.
    // 0; Socket::kCertificateUntrusted; wsa::kInterrupted; wsa::kTimedOut; -1 otherwise.
    int Handshake(const std::string& serverName, const std::string& trustedFingerprint,
                  const platform::Event* cancel, uint32_t timeoutMs);

    // One TLS read of at most wanted bytes into destination. Returns the read status:
    // 0 (received counts the bytes; 0 bytes when only protocol records were consumed),
    // 1 peer closed, 2 peer sent close-notify, -1 protocol failure or alert, or a Winsock
    // number (wsa::kInterrupted, wsa::kTimedOut included). Receives from the socket at most
    // once per call.
    int Read(void* destination, size_t wanted, size_t& received, const platform::Event* cancel,
             uint32_t timeoutMs);

    // Encodes and sends all of data. 0, -1 when encoding fails or an earlier send was cut
    // short (the record stream is then broken), or a Winsock number; sent counts the
    // application bytes whose records went out.
    int Write(const void* data, size_t length, size_t& sent, const platform::Event* cancel,
              uint32_t inactivityMs);

    // Waits until a Read would return at once: application bytes are decoded, or the peer
    // closed, or the session failed. readable is set only then. 0 (also when the time ran
    // out), wsa::kInterrupted, or the Winsock number of a failed wait.
    int WaitReadable(uint32_t timeoutMs, bool& readable, const platform::Event* cancel);

    // Queues a close-notify and sends it once without waiting.
    void SendCloseNotify();

    // Hex SHA-256 of the server certificate of the handshake, lower case; empty before.
    const std::string& PeerFingerprint() const { return fingerprint_; }
    // The X509 verification error of the handshake (0 when it verified).
    long VerifyError() const { return verifyError_; }
    // True when the certificate failed verification and was accepted by its fingerprint.
    bool TrustedByFingerprint() const { return trustedByFingerprint_; }

    // The chain check, called by OpenSSL from within the handshake.
    int VerifyChain(X509_STORE_CTX* store);

    // Lower-case hex without separators, the form PeerFingerprint has.
    static std::string NormalizeFingerprint(std::string_view text);

    size_t InsockSize() const { return insock_.size(); }
    size_t OutsockSize() const { return outsock_.size(); }

private:
    // Receives once into insock and hands the bytes to OpenSSL; received 0 means closed.
    int Fill(const platform::Event* cancel, uint32_t timeoutMs, size_t& received);
    void Feed(size_t count);
    // Sends every record OpenSSL has queued.
    int Flush(const platform::Event* cancel, uint32_t inactivityMs);
    // Prints why the session ended, sends the alert OpenSSL queued, and returns -1.
    int ReportFailure();
    static void Grow(std::vector<uint8_t>& buffer);

    int fd_;
    SSL* ssl_ = nullptr;
    BIO* rbio_ = nullptr;  // owned by ssl_
    BIO* wbio_ = nullptr;  // owned by ssl_
    std::vector<uint8_t> insock_;
    std::vector<uint8_t> outsock_;
    std::string trustedFingerprint_;
    std::string fingerprint_;
    long verifyError_ = 0;
    bool untrusted_ = false;
    bool trustedByFingerprint_ = false;
    bool peerClosed_ = false;
    bool writeBroken_ = false;
    int pendingError_ = 0;
};

}  // namespace harbolinth
