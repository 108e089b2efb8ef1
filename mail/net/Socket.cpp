/*
 * Wraps one TCP descriptor for the mail protocols, with optional TLS. Create opens the socket, and
 * Connect resolves and connects within the cancel event and the connect timeout, then either runs
 * Handshake at once when TLS is enabled or leaves it to StartTls. Once a TlsConnection exists,
 * Send, Receive and WaitReadable go through it; until then, a socket with TLS enabled refuses to
 * move data. Close sends the TLS close notice, drains what has arrived and resets every field, so
 * the object can be created again.
 */
#include "mail/net/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "mail/net/SocketIo.h"
#include "mail/net/TlsConnection.h"
#include "mail/net/TlsContext.h"

namespace harbolinth {

Socket::Socket() = default;

Socket::~Socket() {
    Close();
}

int Socket::Create() {
    // Creating again first closes the old descriptor and drops all TLS state.
    if (handle_ >= 0) Close();
    handle_ = netio::OpenTcpSocket();
    if (handle_ < 0) {
        const int error = netio::LastError();
        std::fprintf(stdout, "socket failed: %d \n", error);
        return error;
    }
    return 0;
}

int Socket::EnableTls() {
    // The TLS context is made once and kept until Close.
    if (!tlsKeys_) tlsKeys_ = TlsContext::Create();
    if (!tlsKeys_) return -1;
    tlsEnabled_ = 1;
    return 0;
}

int Socket::BindLoopback() {
    if (handle_ < 0) return wsa::kNotSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return netio::LastError();
    }
    localAddress_ = address;
    return 0;
}

int Socket::Connect(const std::string& host, int port) {
    // An empty host or a port outside 1 to 65535 returns -1 before any lookup.
    if (host.empty() || port <= 0 || port > 0xFFFF) return -1;
    in_addr address{};
    if (!netio::ResolveIPv4(host, address)) {
        std::fprintf(stdout, "connect failed: %d\n", wsa::kHostNotFound);
        return wsa::kHostNotFound;
    }
    remoteAddress_ = sockaddr_in{};
    remoteAddress_.sin_family = AF_INET;
    remoteAddress_.sin_port = htons(static_cast<uint16_t>(port));
    remoteAddress_.sin_addr = address;
    // A socket that was never created reports kNotSocket instead of connecting.
    const int connected = handle_ < 0 ? wsa::kNotSocket
                                      : netio::ConnectFd(handle_, remoteAddress_, cancel_,
                                                         timeouts_.connectMs);
    if (connected != 0) {
        std::fprintf(stdout, "connect failed: %d\n", connected);
        return connected;
    }
    connectedHost_ = host;
    socklen_t localSize = sizeof localAddress_;
    ::getsockname(handle_, reinterpret_cast<sockaddr*>(&localAddress_), &localSize);
    // Before the handshake rather than after it: its records then leave without delay.
    const int noDelay = 1;
    if (::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0) {
        const int error = netio::LastError();
        std::fprintf(stdout, "setsockopt TCP_NODELAY failed: %d\n", error);
        return error;
    }
    // When TLS was enabled before connecting, the handshake runs at once; otherwise StartTls can
    // start it later.
    if (tlsEnabled_) return Handshake();
    return 0;
}

int Socket::StartTls() {
    // StartTls needs a connected socket and fails if a session already exists.
    if (handle_ < 0 || connectedHost_.empty() || tlsConnection_) return -1;
    if (EnableTls() != 0) return -1;
    return Handshake();
}

int Socket::Handshake() {
    // Results from an earlier handshake are cleared first, so a failure cannot leave old values
    // behind.
    peerFingerprint_.clear();
    verifyError_ = 0;
    trustedByFingerprint_ = false;
    auto connection = std::make_unique<TlsConnection>(handle_, *tlsKeys_);
    // A configured TLS server name overrides the host that was connected to.
    const std::string& serverName = tlsServerName_.empty() ? connectedHost_ : tlsServerName_;
    const int result =
        connection->Handshake(serverName, trustedFingerprint_, cancel_, timeouts_.handshakeMs);
    // The fingerprint and verification results are kept even when the handshake fails.
    peerFingerprint_ = connection->PeerFingerprint();
    verifyError_ = connection->VerifyError();
    trustedByFingerprint_ = connection->TrustedByFingerprint();
    if (result != 0) return result;
    // The connection is kept only on success; from then on Send, Receive and WaitReadable use it.
    tlsConnection_ = std::move(connection);
    return 0;
}

int Socket::Send(const void* data, size_t& length) {
    // length is in-out: the bytes wanted on entry and the bytes sent on return, which stays 0 when
    // nothing went out.
    if (data == nullptr || length == 0) return -1;
    const size_t wanted = length;
    length = 0;
    // A TLS socket without a session sends nothing: not a byte in the clear.
    if (tlsEnabled_ && !tlsConnection_ && handle_ >= 0) return -1;
    int result = wsa::kNotSocket;
    if (handle_ >= 0 && tlsConnection_) {
        result = tlsConnection_->Write(data, wanted, length, cancel_, timeouts_.sendMs);
    } else if (handle_ >= 0) {
        result = netio::SendAll(handle_, data, wanted, length, cancel_, timeouts_.sendMs);
    }
    // Only positive results are logged.
    if (result > 0) std::fprintf(stdout, "send failed: %d\n", result);
    return result;
}

int Socket::Receive(void* buffer, size_t& length) {
    if (buffer == nullptr || length == 0) return -1;
    const size_t wanted = length;
    length = 0;
    if (tlsEnabled_ && !tlsConnection_ && handle_ >= 0) return -1;
    int result = wsa::kNotSocket;
    if (handle_ >= 0 && tlsConnection_) {
        result = tlsConnection_->Read(buffer, wanted, length, cancel_, timeouts_.receiveMs);
        // 1 and 2 are read statuses, not failures.
        if (result > 2) std::fprintf(stdout, "recv failed: %d\n", result);
        return result;
    }
    if (handle_ >= 0) {
        result = netio::ReceiveSome(handle_, buffer, wanted, length, cancel_, timeouts_.receiveMs);
    }
    // On the plain path any nonzero result is logged.
    if (result != 0) std::fprintf(stdout, "recv failed: %d\n", result);
    return result;
}

int Socket::WaitReadable(uint32_t timeoutMs, bool& readable) {
    int result = wsa::kNotSocket;
    if (handle_ >= 0 && tlsConnection_) {
        result = tlsConnection_->WaitReadable(timeoutMs, readable, cancel_);
    } else if (handle_ >= 0) {
        result = netio::WaitFd(handle_, POLLIN, cancel_, timeoutMs);
        if (result == 0) readable = true;
        // A timeout returns 0 and leaves readable untouched; since readable is only ever set to
        // true here, a caller should clear it first.
        if (result == wsa::kTimedOut) result = 0;
    }
    if (result != 0 && result != kCancelled) std::fprintf(stdout, "select failed: %d\n", result);
    return result;
}

int Socket::Close() {
    if (handle_ >= 0 && tlsConnection_) {
        tlsConnection_->SendCloseNotify();
        ::shutdown(handle_, SHUT_WR);
        // Take what has already arrived so that closing does not reset the connection;
        // the socket does not wait for the peer.
        char drain[32];
        size_t received = 0;
        // Draining stops at the first empty, failed or would-block read.
        while (netio::ReceiveNow(handle_, drain, sizeof drain, received) == 0 && received > 0) {
        }
    }
    if (handle_ >= 0 && ::close(handle_) != 0) {
        std::fprintf(stdout, "closesocket failed: %d\n", netio::LastError());
    }
    // Every field is reset, including the TLS context, so Create and EnableTls start afresh; Close
    // on a closed socket only resets fields.
    handle_ = -1;
    remoteAddress_ = sockaddr_in{};
    localAddress_ = sockaddr_in{};
    tlsEnabled_ = 0;
    tlsConnection_.reset();
    tlsKeys_.reset();
    connectedHost_.clear();
    return 0;
}

int Socket::GetLocalHostName(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    // The buffer is zeroed first, so a name shorter than size ends with a terminator.
    std::memset(buffer, 0, size);
    char name[256] = {};
    // Reading at most one byte less than the zeroed array keeps a cut-off name terminated.
    if (::gethostname(name, sizeof name - 1) != 0) return netio::LastError();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return wsa::kHostNotFound;
    }
    // Falls back to the short host name when no canonical name is given.
    const std::string canonical = found->ai_canonname ? found->ai_canonname : name;
    ::freeaddrinfo(found);
    // A name that does not fit together with its terminator returns -1 and leaves the buffer
    // zeroed.
    if (canonical.size() >= size) return -1;
    std::memcpy(buffer, canonical.data(), canonical.size());
    return 0;
}

}  // namespace harbolinth
