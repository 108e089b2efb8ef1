#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Event.h"

// The waiting primitives under Socket and the relay. Descriptors are non-blocking; every
// wait is one poll() on the descriptor together with the caller's cancel event, so that a
// set event ends the wait at once. No loop here sleeps.
//
// Results are 0, wsa::kInterrupted when the cancel event is set (it wins over a ready
// descriptor), wsa::kTimedOut when the limit ran out, or the Winsock number of a failed call.
// A cancel pointer may be null; a limit of platform::kInfinite never expires.
namespace harbolinth::netio {

// Waits until fd is ready for events (POLLIN, POLLOUT). Hang-up and error count as ready,
// so that the next call on fd reports them.
int WaitFd(int fd, short events, const platform::Event* cancel, uint32_t timeoutMs);

// Sends all of data. The limit is one of inactivity: it restarts whenever the peer takes
// bytes. sent counts what went out, also on failure.
int SendAll(int fd, const void* data, size_t length, size_t& sent,
            const platform::Event* cancel, uint32_t inactivityMs);

// Waits for data and receives once into buffer. received 0 with result 0 means the peer
// closed its sending side.
int ReceiveSome(int fd, void* buffer, size_t capacity, size_t& received,
                const platform::Event* cancel, uint32_t timeoutMs);

// Receives what has already arrived, without waiting: wsa::kWouldBlock when nothing has.
int ReceiveNow(int fd, void* buffer, size_t capacity, size_t& received);

// Connects a socket from OpenTcpSocket and waits for the outcome.
int ConnectFd(int fd, const sockaddr_in& address, const platform::Event* cancel,
              uint32_t timeoutMs);

// A new non-blocking, close-on-exec IPv4 TCP socket, or -1 with errno set.
int OpenTcpSocket();

// True when host is a dotted IPv4 address; address is then filled.
bool ParseIPv4(const std::string& host, in_addr& address);

// A dotted address as it stands, else the first IPv4 address of a name lookup.
// False when neither gives one. The lookup itself cannot be interrupted.
bool ResolveIPv4(const std::string& host, in_addr& address);

// The Winsock number for the current errno.
int LastError();

}  // namespace harbolinth::netio
