#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace harbolinth::test {

// A scripted peer on 127.0.0.1: accepts one connection on a thread of its own and runs the
// script on it (a blocking socket), then closes it. For faults no real server shows.
class TestListener {
public:
    using Script = std::function<void(int fd)>;

    explicit TestListener(Script script) : script_(std::move(script)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 4);
        socklen_t size = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~TestListener() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }

    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;

    uint16_t Port() const { return port_; }

private:
    void Serve() {
        // A guard against a test that never connects, not a measure of anything.
        pollfd polled{listenFd_, POLLIN, 0};
        if (::poll(&polled, 1, 30000) != 1) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        script_(fd);
        ::close(fd);
    }

    Script script_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Reads until the peer closes or count bytes arrived; what arrived.
inline std::string ReadAll(int fd, size_t count = SIZE_MAX) {
    std::string data;
    char chunk[4096];
    while (data.size() < count) {
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, count - data.size()), 0);
        if (n <= 0) break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

inline void WriteAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace harbolinth::test
