#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mail/net/WinsockError.h"
#include "platform/Event.h"

namespace harbolinth {

class TlsConnection;
class TlsContext;

// The one TCP client connection of a mail protocol client, plain or TLS. Order of use:
// Create, optionally EnableTls (implicit TLS), Connect, then Send / WaitReadable / Receive,
// optionally StartTls on a plain connection (STLS, STARTTLS), and Close; Create again to
// reconnect. One thread at a time; only the cancel event may be set from another thread.
//
// Results: 0 on success, -1 where stated, or a Winsock error number (wsa::...). Three
// results are distinct on purpose:
//   kCancelled (10004)            the cancel event was set; the call returned at once;
//   wsa::kTimedOut (10060)        a time limit of Timeouts ran out;
//   kCertificateUntrusted (-2)    the TLS server certificate did not verify and its
//                                 fingerprint is not the trusted one (see PeerFingerprint).
// After kCancelled or a time-out inside Send the connection is unusable: Close it.
//
// Every wait is a poll() on the socket beside the cancel event; nothing sleeps. Diagnostic
// lines go to standard output and standard error, never through the log manager.
class Socket {
public:
    static constexpr int kCancelled = wsa::kInterrupted;
    static constexpr int kCertificateUntrusted = -2;

    // Time limits in milliseconds; platform::kInfinite means none of ours (a TCP connect
    // still ends at the system's own limit). The defaults are all kInfinite.
    struct Timeouts {
        uint32_t connectMs = platform::kInfinite;    // TCP connect
        uint32_t handshakeMs = platform::kInfinite;  // the whole TLS handshake
        uint32_t sendMs = platform::kInfinite;       // Send: longest stall of the peer taking bytes
        uint32_t receiveMs = platform::kInfinite;    // Receive: longest wait for bytes
    };

    Socket();
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Opens an IPv4 TCP socket (closing one still open). Prints "socket failed: %d \n".
    int Create();

    // Prepares TLS for the next Connect: OpenSSL's default trust store (which honours
    // SSL_CERT_FILE) with peer verification. -1 when OpenSSL cannot be set up.
    int EnableTls();

    // Binds the created socket to 127.0.0.1 and a port the system chooses, before Connect,
    // so that LocalAddress names the connection before it is made (the local relay checks
    // that the connection it accepts is its client's). 0 or the Winsock error.
    int BindLoopback();

    // Connects to host (a name, or a dotted address) and port, then runs the TLS handshake
    // when EnableTls came first. -1 for an empty host, port 0, or a failed handshake (the
    // TCP connection then stays open until Close); wsa::kHostNotFound when the name does
    // not resolve; kCertificateUntrusted, kCancelled, wsa::kTimedOut; else the Winsock
    // error of the connect ("connect failed: %d\n").
    int Connect(const std::string& host, int port);

    // Upgrades the connected plain socket to TLS now, verifying the server as Connect
    // does. Call it when the server has answered the upgrade command and before anything
    // else is read. Results as the handshake of Connect; -1 when not connected or
    // already TLS.
    int StartTls();

    // Sends all of data (length bytes); length becomes the count that went out. -1 for a
    // null pointer or zero length, and on a TLS socket whose handshake did not succeed
    // (nothing is ever sent in the clear there). Else 0 or a Winsock error
    // ("send failed: %d\n").
    int Send(const void* data, size_t& length);

    // Receives at most length bytes; length becomes the count received. Blocks until bytes
    // arrive unless WaitReadable said readable. -1 for a null buffer or zero length.
    // Plain: 0 (length 0 means the peer closed). TLS: the read status: 0 (length 0 means
    // only protocol records were consumed; ask again), 1 peer closed, 2 peer sent
    // close-notify, -1 TLS failure. Both: kCancelled, wsa::kTimedOut, or a Winsock error
    // ("recv failed: %d\n").
    int Receive(void* buffer, size_t& length);

    // Waits up to timeoutMs until Receive can return at once (with TLS: until application
    // bytes are decoded, or the peer closed, or the session failed). Sets readable to true
    // then and leaves it untouched otherwise; a time-out is not an error. 0, kCancelled, or
    // the Winsock error of the wait ("select failed: %d\n").
    int WaitReadable(uint32_t timeoutMs, bool& readable);

    // Sends a TLS close-notify without waiting, drains what has already arrived and closes.
    // Always 0; the Socket can be Created again. Settings (cancel event, time limits, TLS
    // server name, trusted fingerprint) and the last PeerFingerprint survive it.
    int Close();

    // The local host name as resolved by the system (canonical name), zero-terminated in a
    // zero-filled buffer. -1 when it does not fit; wsa::kHostNotFound when it does not
    // resolve; else the error of gethostname.
    static int GetLocalHostName(char* buffer, size_t size);

    // The event that ends every wait of this Socket at once (kCancelled). Not owned; null
    // for none. A set event also makes calls that would wait return kCancelled at once.
    void SetCancelEvent(const platform::Event* event) { cancel_ = event; }
    void SetTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    const Timeouts& GetTimeouts() const { return timeouts_; }

    // The name the server certificate must carry and that goes out as SNI. Empty (the
    // default) means the host given to Connect. Set the mail server's name when
    // connecting through the local relay at 127.0.0.1.
    void SetTlsServerName(std::string name) { tlsServerName_ = std::move(name); }
    // The SHA-256 fingerprint (hex, any case, ':' allowed) of a certificate the user trusts
    // although it does not verify. Empty for none.
    void SetTrustedFingerprint(std::string fingerprint) {
        trustedFingerprint_ = std::move(fingerprint);
    }

    // The SHA-256 fingerprint of the server certificate seen by the last handshake, as 64
    // lower-case hex digits; empty when no certificate was seen. Kept until the next
    // handshake, across Close.
    const std::string& PeerFingerprint() const { return peerFingerprint_; }
    // The X509 verification error of the last handshake (0 when it verified or none ran).
    long VerifyError() const { return verifyError_; }
    // True when the last handshake accepted the certificate by its trusted fingerprint.
    bool TrustedByFingerprint() const { return trustedByFingerprint_; }

    bool IsOpen() const { return handle_ >= 0; }
    bool IsTlsEnabled() const { return tlsEnabled_ != 0; }
    bool IsTlsConnected() const { return tlsConnection_ != nullptr; }
    int Handle() const { return handle_; }
    const sockaddr_in& RemoteAddress() const { return remoteAddress_; }
    // This end of the connection: set by BindLoopback and by a successful TCP connect;
    // zero otherwise.
    const sockaddr_in& LocalAddress() const { return localAddress_; }

private:
    int Handshake();

    int handle_ = -1;
    sockaddr_in remoteAddress_{};
    sockaddr_in localAddress_{};
    int32_t tlsEnabled_ = 0;
    std::unique_ptr<TlsConnection> tlsConnection_;
    std::unique_ptr<TlsContext> tlsKeys_;
    std::string connectedHost_;

    const platform::Event* cancel_ = nullptr;
    Timeouts timeouts_;
    std::string tlsServerName_;
    std::string trustedFingerprint_;
    std::string peerFingerprint_;
    long verifyError_ = 0;
    bool trustedByFingerprint_ = false;
};

}  // namespace harbolinth
