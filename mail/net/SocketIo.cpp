/*
 * Turns calls on non-blocking descriptors into waits bounded by a time limit and a cancel event,
 * and turns errno into Winsock numbers through LastError. WaitFd is the one place that waits:
 * SendAll, ReceiveSome and ConnectFd first try their call and, when it would block or is still in
 * progress, wait through WaitFd before trying again. ResolveIPv4 and OpenTcpSocket supply the
 * address and descriptor that ConnectFd takes.
 */
#include "mail/net/SocketIo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "mail/net/WinsockError.h"
#include "platform/Poll.h"

namespace harbolinth::netio {

int LastError() {
    return wsa::FromErrno(errno);
}

int WaitFd(int fd, short events, const platform::Event* cancel, uint32_t timeoutMs) {
    if (cancel && cancel->IsSet()) return wsa::kInterrupted;
    // The cancel event's read descriptor sits in the same poll set as fd, so setting the event
    // wakes the poll at once; without an event only fd is polled.
    pollfd polled[2] = {{fd, events, 0}, {cancel ? cancel->ReadFd() : -1, POLLIN, 0}};
    const nfds_t count = cancel ? 2 : 1;
    const platform::Deadline deadline(timeoutMs);
    for (;;) {
        const int n = ::poll(polled, count, deadline.PollTimeout());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LastError();
        // Cancel is checked before the time-out and before fd's readiness, so a set event wins
        // even when fd became ready in the same poll.
        if (cancel && (polled[1].revents != 0 || cancel->IsSet())) return wsa::kInterrupted;
        if (n == 0) return wsa::kTimedOut;
        if (polled[0].revents & (events | POLLHUP | POLLERR | POLLNVAL)) return 0;
    }
}

// Each WaitFd gets the full inactivityMs afresh, so the limit measures the longest stall and not
// the whole send: a large send that keeps moving never times out.
int SendAll(int fd, const void* data, size_t length, size_t& sent,
            const platform::Event* cancel, uint32_t inactivityMs) {
    sent = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (sent < length) {
        if (cancel && cancel->IsSet()) return wsa::kInterrupted;
        const ssize_t n = ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Only EAGAIN or EWOULDBLOCK, or a zero return, lead to a wait; any other error ends the
        // send with sent still counting the bytes already out.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return LastError();
        const int waited = WaitFd(fd, POLLOUT, cancel, inactivityMs);
        if (waited != 0) return waited;
    }
    return 0;
}

int ReceiveNow(int fd, void* buffer, size_t capacity, size_t& received) {
    received = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, capacity, 0);
        if (n >= 0) {
            received = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EINTR) continue;
        return LastError();
    }
}

int ReceiveSome(int fd, void* buffer, size_t capacity, size_t& received,
                const platform::Event* cancel, uint32_t timeoutMs) {
    received = 0;
    const platform::Deadline deadline(timeoutMs);
    for (;;) {
        // One deadline for all rounds: each wait gets only the remainder, so spurious readiness
        // cannot stretch the limit.
        const int waited = WaitFd(fd, POLLIN, cancel, deadline.RemainingMs());
        if (waited != 0) return waited;
        const int result = ReceiveNow(fd, buffer, capacity, received);
        // Readiness can be spurious; wait again for what is left of the limit.
        if (result != wsa::kWouldBlock) return result;
    }
}

int ConnectFd(int fd, const sockaddr_in& address, const platform::Event* cancel,
              uint32_t timeoutMs) {
    if (cancel && cancel->IsSet()) return wsa::kInterrupted;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    // EINPROGRESS is the normal answer of a non-blocking connect, and an interrupted connect goes
    // on in the background, so both are waited for as writable.
    if (errno != EINPROGRESS && errno != EINTR) return LastError();
    const int waited = WaitFd(fd, POLLOUT, cancel, timeoutMs);
    if (waited != 0) return waited;
    int error = 0;
    socklen_t size = sizeof error;
    // Writability only says the attempt ended; SO_ERROR gives its result, 0 when connected or the
    // errno of the failure, mapped through FromErrno.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return LastError();
    return error == 0 ? 0 : wsa::FromErrno(error);
}

int OpenTcpSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

bool ParseIPv4(const std::string& host, in_addr& address) {
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool ResolveIPv4(const std::string& host, in_addr& address) {
    if (host.empty()) return false;
    if (ParseIPv4(host, address)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

}  // namespace harbolinth::netio
