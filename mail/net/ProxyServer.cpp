/*
 * Runs one proxied connection per thread run: Run loads the settings and direct lists, Listen
 * binds a loopback port, Accept waits for the one expected client, OpenTunnel reaches the
 * destination directly or through an HTTP or SOCKS handshake, and CopyData moves bytes both ways
 * through two fixed buffers. Every socket the body opens goes through Track, and CloseTracked
 * removes it under the same mutex before closing it, so OnTerminate on another thread only shuts
 * down descriptors the body still owns. The expected client, the listening port and the failure
 * cause are shared with other threads through a mutex and atomics. ready_ is set once when
 * listening starts and again when the tunnel opens or is given up.
 */
#include "mail/net/ProxyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "mail/net/DirectTable.h"
#include "mail/net/FdChannel.h"
#include "mail/net/ProxyAddress.h"
#include "mail/net/ProxyHandshake.h"
#include "mail/net/RelaySettings.h"
#include "mail/net/SocketIo.h"
#include "mail/net/WinsockError.h"

namespace harbolinth {
namespace {

// One direction of the copy: bytes read from one side and not yet taken by the other.
struct CopyBuffer {
    // The array is fixed at kCopyBufferSize bytes; the unsent bytes always sit at its front.
    uint8_t bytes[ProxyServer::kCopyBufferSize];
    // The count of bytes at the front still waiting to be sent; everything after them is free
    // space for the next read.
    size_t length = 0;

    // When this is false the buffer is full, and CopyData stops polling the reading side for input
    // until a send makes room.
    bool HasRoom() const { return length < sizeof bytes; }
};

// 0 more to come; 1 end of stream; -1 reset or error.
int ReadInto(int fd, CopyBuffer& buffer) {
    size_t received = 0;
    // Reads only into the free tail, so bytes left over from a partial send stay first.
    const int result =
        netio::ReceiveNow(fd, buffer.bytes + buffer.length, sizeof buffer.bytes - buffer.length,
                          received);
    // No data right now counts as more to come; the next poll reports the socket again.
    if (result == wsa::kWouldBlock) return 0;
    if (result != 0) return -1;
    // A successful read of zero bytes is the peer's orderly close.
    if (received == 0) return 1;
    buffer.length += received;
    return 0;
}

// Sends what the other side takes now and keeps the rest. False on an error.
bool SendFrom(int fd, CopyBuffer& buffer) {
    // Sends without blocking and without SIGPIPE, so a peer that has gone away yields an error
    // instead of a signal, and a full send queue returns at once.
    const ssize_t sent = ::send(fd, buffer.bytes, buffer.length, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full queue or an interrupted call is not a failure; the bytes stay in the buffer for the
    // next turn.
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Shifts the unsent rest to the front: with length 1024 and 300 bytes sent, 724 bytes move to
    // offset 0, which frees 300 bytes for the next read.
    std::memmove(buffer.bytes, buffer.bytes + sent, buffer.length - static_cast<size_t>(sent));
    buffer.length -= static_cast<size_t>(sent);
    return true;
}

}  // namespace

ProxyServer::ProxyServer() = default;

ProxyServer::~ProxyServer() {
    // Terminate runs before the join, so the tracked sockets are already shut down when the thread
    // is joined.
    Terminate();
    StopAndJoin();
}

int32_t ProxyServer::Start() {
    // A live run that was not terminated is left alone; a terminated one is waited for, so its
    // final signals cannot land after the resets below.
    if (IsRunning()) {
        if (!IsTerminated()) return kAlreadyRunning;
        ExitedEvent().Wait(platform::kInfinite);  // its last signal must not outlive the reset
    }
    ready_.Reset();
    listenPort_.store(0);
    tunnelFailure_.store(ConnectionFailure::Cause::None);
    {
        std::lock_guard lock(clientMutex_);
        client_ = sockaddr_in{};
    }
    // This Start hides the base's, so the base is called by its qualified name.
    return ThreadBase::Start();
}

void ProxyServer::ExpectClient(const sockaddr_in& client) {
    std::lock_guard lock(clientMutex_);
    client_ = client;
}

bool ProxyServer::IsClient(const sockaddr_in& peer) {
    std::lock_guard lock(clientMutex_);
    // A zero expected port means ExpectClient was not called, so every peer is refused. The port
    // and address are compared in network byte order, as accept fills them.
    return client_.sin_port != 0 && peer.sin_family == AF_INET &&
           peer.sin_port == client_.sin_port && peer.sin_addr.s_addr == client_.sin_addr.s_addr;
}

void ProxyServer::Configure(const RelayParameters& parameters) {
    parameters_ = parameters;
    proxyUser_.clear();
    basicAuthRequired_ = false;
}

void ProxyServer::Track(int fd) {
    std::lock_guard lock(socketsMutex_);
    sockets_.push_back(fd);
}

// The fd leaves the list before it is closed, under the lock, so OnTerminate cannot shut down a
// number that close has freed.
void ProxyServer::CloseTracked(int fd) {
    // Run passes -1 for sockets it never opened; these are ignored.
    if (fd < 0) return;
    std::lock_guard lock(socketsMutex_);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), fd), sockets_.end());
    ::close(fd);
}

void ProxyServer::OnTerminate() {
    // Shut down, not closed: the body still owns the descriptors, and closing them here
    // could hit a number the process has already reused.
    std::lock_guard lock(socketsMutex_);
    for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

int32_t ProxyServer::Run() {
    int32_t result = -1;
    int listenFd = -1;
    int localFd = -1;
    int proxyFd = -1;
    // A stop that arrives before the run begins still sets ready_, so a waiting client is
    // released.
    if (StopEvent().IsSet()) {
        ready_.Set();
        return result;
    }
    RelaySettings settings;
    settings.Load();
    const int method = parameters_.method;
    // The direct lists for this method and SOCKS version are added to the table that
    // DirectTable::Shared returns, which OpenTunnel consults.
    for (const char* name : RelaySettings::DirectNames(method, parameters_.socksVersion)) {
        if (const auto list = settings.Get(name)) DirectTable::Shared().AddList(*list);
    }
    if (Listen(listenFd)) {
        // This first signal means the port is listening and the client may connect.
        ready_.Set();
        localFd = Accept(listenFd);
        // Only one connection is served, so the listening socket is closed as soon as the accept
        // ends, whether it succeeded or not.
        CloseTracked(listenFd);
        if (localFd >= 0) proxyFd = OpenTunnel(settings);
    }
    // Any failure that did not record a more specific cause is reported as ProxyFailed; this
    // includes a run stopped before a client connected.
    if ((localFd < 0 || proxyFd < 0) && tunnelFailure_.load() == ConnectionFailure::Cause::None) {
        tunnelFailure_.store(ConnectionFailure::Cause::ProxyFailed);
    }
    // The second signal is set on every path, whether the tunnel opened or not.
    ready_.Set();
    if (localFd >= 0 && proxyFd >= 0) {
        CopyData(localFd, proxyFd);
        result = 0;
    }
    CloseTracked(proxyFd);
    CloseTracked(localFd);
    return result;
}

bool ProxyServer::Listen(int& listenFd) {
    listenFd = netio::OpenTcpSocket();
    if (listenFd < 0) {
        std::fprintf(stderr, "ERROR: socket() failed: %d\n", netio::LastError());
        return false;
    }
    Track(listenFd);
    // SO_REUSEADDR lets a new run bind the same port while connections from an earlier run linger
    // in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // The mail clients always come from this machine; nobody else may use the tunnel.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only the low 16 bits of the configured port are used. Port 0 lets the system pick one, which
    // getsockname reads back below.
    address.sin_port = htons(static_cast<uint16_t>(parameters_.listenPort & 0xFFFF));
    if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 1) != 0) {
        std::fprintf(stderr, "ERROR: can't listen on port %d: %d\n",
                     parameters_.listenPort & 0xFFFF, netio::LastError());
        CloseTracked(listenFd);
        listenFd = -1;
        return false;
    }
    socklen_t size = sizeof address;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &size);
    // This is the actual port, so ListenPort can report the one the system picked when listenPort
    // was 0.
    listenPort_.store(ntohs(address.sin_port));
    return true;
}

int ProxyServer::Accept(int listenFd) {
    for (;;) {
        // Waits until a connection is pending or the stop event is set; any nonzero result ends
        // the run with -1.
        if (netio::WaitFd(listenFd, POLLIN, &StopEvent(), platform::kInfinite) != 0) return -1;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        // The accepted socket is non-blocking, which the MSG_DONTWAIT sends and ReadInto's
        // immediate reads rely on, and it is closed in any spawned child.
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0 && IsClient(peer)) {
            Track(fd);
            return fd;
        }
        if (fd >= 0) {
            // Not our client: it gets nothing, and the run waits on for the one it serves.
            char address[INET_ADDRSTRLEN] = "?";
            ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
            std::fprintf(stderr, "ERROR: refused a connection from %s:%d, not the relay's client\n",
                         address, ntohs(peer.sin_port));
            ::close(fd);
            continue;
        }
        // Transient failures, including a connection aborted before it was taken, go back to
        // waiting; any other failure ends the run.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            std::fprintf(stderr, "ERROR: accept() failed: %d\n", netio::LastError());
            return -1;
        }
    }
}

int ProxyServer::ConnectTo(const std::string& host, int port) {
    in_addr address{};
    if (!netio::ResolveIPv4(host, address)) {
        std::fprintf(stderr, "ERROR: can't resolve hostname: %s\n", host.c_str());
        return -1;
    }
    // Resolving a name can take a while, so a stop that arrived meanwhile ends the call here,
    // before a socket is opened.
    if (StopEvent().IsSet()) return -1;
    const int fd = netio::OpenTcpSocket();
    if (fd < 0) {
        std::fprintf(stderr, "ERROR: socket() failed: %d\n", netio::LastError());
        return -1;
    }
    // The socket is tracked before connecting, so Terminate's shutdown reaches a connect that is
    // still in progress.
    Track(fd);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr = address;
    const int result = netio::ConnectFd(fd, remote, &StopEvent(), platform::kInfinite);
    if (result != 0) {
        // A connect interrupted by the stop event is not reported as an error.
        if (result != wsa::kInterrupted) {
            std::fprintf(stderr, "ERROR: connect() failed: %d\n", result);
        }
        CloseTracked(fd);
        return -1;
    }
    return fd;
}

int ProxyServer::TunnelFailed(ConnectionFailure::Cause cause) {
    tunnelFailure_.store(cause);
    return -1;
}

int ProxyServer::OpenTunnel(const RelaySettings& settings) {
    const int method = parameters_.method;
    const int version = parameters_.socksVersion;
    const bool http = method == RelayParameters::kMethodHttp;
    if (!http && method != RelayParameters::kMethodSocks) {
        std::fprintf(stderr, "ERROR: unknown relay method %d\n", method);
        return -1;
    }
    ProxyAddress proxy;
    // The default port handed to Parse is 80 for HTTP and 1080 for SOCKS.
    if (!ProxyAddress::Parse(parameters_.proxy, http ? kDefaultHttpPort : kDefaultSocksPort,
                             proxy)) {
        std::fprintf(stderr, "ERROR: invalid proxy: %s\n", parameters_.proxy.c_str());
        return -1;
    }
    ProxyHandshake::Target target;
    target.host = parameters_.destinationHost;
    target.port = static_cast<uint16_t>(parameters_.destinationPort & 0xFFFF);
    in_addr address{};
    // A literal IPv4 destination is always passed as an address. A name is resolved here only when
    // resolve is set; otherwise the proxy resolves it.
    if (netio::ParseIPv4(target.host, address) ||
        (parameters_.resolve != 0 && netio::ResolveIPv4(target.host, address))) {
        target.address = address.s_addr;
    }
    // Destinations in the direct lists skip the proxy and its credentials, and the relay connects
    // to them itself.
    if (DirectTable::Shared().IsDirect(target.host)) return ConnectTo(target.host, target.port);

    // The user is chosen in this order: the account's user, then the user in the proxy string,
    // then one kept from an earlier run. Settings and then the login name are read only when none
    // of these is set.
    if (!proxy.user.empty()) proxyUser_ = proxy.user;
    if (!parameters_.user.empty()) proxyUser_ = parameters_.user;
    if (proxyUser_.empty()) {
        proxyUser_ = settings.GetFirst(RelaySettings::UserNames(method, version))
                         .value_or(RelaySettings::LoginName());
    }
    // One password per run, asked for at most once, even across reconnects.
    std::optional<std::optional<std::string>> password;
    // The handshake calls this lambda only when the proxy asks for a password. The outer optional
    // records that a lookup happened and the inner one whether it found a password, so an empty or
    // failed prompt is not repeated.
    auto passwords = [&]() -> std::optional<std::string> {
        // The account's password takes precedence over the settings and the prompt.
        if (!password && !parameters_.password.empty()) password = parameters_.password;
        if (!password) {
            password = settings.GetFirst(RelaySettings::PasswordNames(method, version));
            if (!*password) {
                *password = settings.AskPassword("Enter proxy authentication password for " +
                                                 proxyUser_ + "@" + proxy.host + ": ");
            }
        }
        return *password;
    };
    // The SOCKS 5 methods come from SOCKS5_AUTH; when that setting is absent, empty text is
    // parsed.
    const auto methods =
        ProxyHandshake::ParseSocks5Methods(settings.Get("SOCKS5_AUTH").value_or(""));

    // Each attempt opens a fresh connection to the proxy, for at most kMaxProxyConnects attempts.
    for (int attempt = 0; attempt < kMaxProxyConnects; ++attempt) {
        const int fd = ConnectTo(proxy.host, proxy.port);
        // A failed connect counts as unreachable unless the run was stopped, in which case no
        // cause is recorded.
        if (fd < 0 && !IsTerminated()) return TunnelFailed(ConnectionFailure::Cause::ProxyUnreachable);
        if (fd < 0) return -1;
        FdChannel channel(fd, &StopEvent());
        ProxyHandshake handshake(channel, proxyUser_, passwords);
        ProxyHandshake::Outcome outcome;
        if (http) {
            // basicAuthRequired_, learnt on an earlier attempt or run, is passed to the HTTP
            // handshake.
            outcome = handshake.Http(target, basicAuthRequired_);
        } else if (version == 4) {
            outcome = handshake.Socks4(target);
        } else {
            outcome = handshake.Socks5(target, methods);
        }
        // A tunnel that opens just as the run is stopped is closed rather than returned.
        if (outcome == ProxyHandshake::Outcome::Open && !IsTerminated()) return fd;
        CloseTracked(fd);
        if (IsTerminated()) return -1;
        // Any outcome other than Reconnect is final; LoginRefused decides which refusal is
        // recorded.
        if (outcome != ProxyHandshake::Outcome::Reconnect) {
            return TunnelFailed(handshake.LoginRefused() ? ConnectionFailure::Cause::ProxyLoginRefused
                                                         : ConnectionFailure::Cause::ProxyRefused);
        }
        // The proxy could not use the name, so the next attempt sends an address resolved here.
        if (handshake.ResolveHere()) {
            // Once only: a server that refuses the plain form too has said no.
            in_addr resolved{};
            if (!netio::ResolveIPv4(target.host, resolved)) {
                std::fprintf(stderr, "ERROR: can't resolve hostname: %s\n", target.host.c_str());
                return TunnelFailed(ConnectionFailure::Cause::HostNotFound);
            }
            target.address = resolved.s_addr;
            continue;
        }
        basicAuthRequired_ = handshake.BasicAuth();
        if (!handshake.RedirectHost().empty()) {
            proxy.host = handshake.RedirectHost();
            // A redirect that gives no port goes to port 80.
            proxy.port = handshake.RedirectPort() ? handshake.RedirectPort() : kDefaultHttpPort;
        }
    }
    // This line is reached only after kMaxProxyConnects reconnect requests in a row.
    std::fprintf(stderr, "ERROR: the proxy keeps asking to reconnect; giving up.\n");
    return TunnelFailed(ConnectionFailure::Cause::ProxyRefused);
}

void ProxyServer::CopyData(int localFd, int proxyFd) {
    CopyBuffer toProxy;
    CopyBuffer toLocal;
    // localEnded means the client has closed its sending side; proxyWriteShut means that close has
    // been passed on to the proxy side.
    bool localEnded = false;
    bool proxyWriteShut = false;
    for (;;) {
        const short localEvents = static_cast<short>(
            (!localEnded && toProxy.HasRoom() ? POLLIN : 0) | (toLocal.length ? POLLOUT : 0));
        const short proxyEvents = static_cast<short>((toLocal.HasRoom() ? POLLIN : 0) |
                                                     (toProxy.length ? POLLOUT : 0));
        // A side with nothing to wait for stays out of the poll: a client that has closed
        // would otherwise report its hang-up at every turn.
        pollfd polled[3] = {
            {localEvents ? localFd : -1, localEvents, 0},
            {proxyEvents ? proxyFd : -1, proxyEvents, 0},
            {StopEvent().ReadFd(), POLLIN, 0},
        };
        // The poll has no timeout; the stop event's descriptor, as the third entry, wakes the loop
        // on Terminate.
        if (::poll(polled, 3, -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "ERROR: select() failed, %d\n", netio::LastError());
            return;
        }
        if (polled[2].revents != 0 || IsTerminated()) return;
        // Hang-up and error count as readable, so the read that follows sees the close or the
        // reset.
        constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
        int localRead = 0;
        int proxyRead = 0;
        if ((localEvents & POLLIN) && (polled[0].revents & kReadable)) {
            localRead = ReadInto(localFd, toProxy);
        }
        if ((proxyEvents & POLLIN) && (polled[1].revents & kReadable)) {
            proxyRead = ReadInto(proxyFd, toLocal);
        }
        // Both directions are flushed on every turn, not only when POLLOUT was reported; a send
        // that would block keeps its bytes.
        if (toProxy.length && !SendFrom(proxyFd, toProxy)) return;
        if (toLocal.length && !SendFrom(localFd, toLocal)) return;
        // A client reset ends the copy after the flush above has passed on as much as the proxy
        // took.
        if (localRead < 0) return;
        if (localRead > 0) localEnded = true;
        // The half-close waits until every byte read from the client has been sent to the proxy.
        if (localEnded && !proxyWriteShut && toProxy.length == 0) {
            // The client has said all it will; the server may still answer.
            ::shutdown(proxyFd, SHUT_WR);
            proxyWriteShut = true;
        }
        // The proxy side closing or resetting ends the relay, so the run ends with the server
        // side.
        if (proxyRead != 0) {
            if (proxyRead < 0) std::fprintf(stderr, "ERROR: connection reset by peer\n");
            // What the server sent before it closed still reaches the client.
            size_t sent = 0;
            // This is a blocking send of the rest, which the stop event can still cut short.
            netio::SendAll(localFd, toLocal.bytes, toLocal.length, sent, &StopEvent(),
                           platform::kInfinite);
            return;
        }
    }
}

}  // namespace harbolinth
