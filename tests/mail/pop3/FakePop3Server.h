#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Event.h"

namespace harbolinth::test {

// A scripted POP3 peer on 127.0.0.1 for the faults no real server shows (replies cut into
// odd pieces, silence, a connection dropped in the middle, no PIPELINING, a refused STLS).
// It serves connections one after the other on a thread of its own. The greeting, CAPA,
// USER, PASS, NOOP and QUIT are answered here; every other command goes to the handler.
class FakePop3Server {
public:
    // A guard against a client that never comes or never speaks, not a measure of anything.
    static constexpr int kGuardMs = 30000;

    class Session {
    public:
        Session(FakePop3Server& server, int fd, int index)
            : server_(server), fd_(fd), index_(index) {}

        // Which connection this is, from 0.
        int Index() const { return index_; }

        void Send(std::string_view bytes) { SendInPieces(bytes, bytes.size()); }

        // One send() per piece, with Nagle off, so that the pieces leave as they are cut.
        void SendInPieces(std::string_view bytes, size_t piece) {
            for (size_t at = 0; at < bytes.size(); at += piece) {
                const std::string_view part = bytes.substr(at, piece);
                size_t sent = 0;
                while (sent < part.size()) {
                    const ssize_t n =
                        ::send(fd_, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    sent += static_cast<size_t>(n);
                }
            }
        }

        // Says nothing until the client goes away or the server is released or destroyed.
        void Stall() {
            pollfd polled[2] = {{fd_, POLLIN, 0}, {server_.release_.ReadFd(), POLLIN, 0}};
            while (::poll(polled, 2, kGuardMs) > 0 && !(polled[1].revents & POLLIN)) {
                char byte;
                if (::recv(fd_, &byte, 1, MSG_PEEK) <= 0) return;
                // The client may still send (a cancelled client sends nothing); keep reading.
                ::recv(fd_, &byte, 1, 0);
            }
        }

    private:
        FakePop3Server& server_;
        int fd_;
        int index_;
    };

    // Returns false to drop the connection after the command.
    using Handler = std::function<bool(Session&, const std::string& command)>;

    // capabilities: the CAPA lines; "-" as the only entry makes CAPA fail with -ERR.
    FakePop3Server(std::vector<std::string> capabilities, Handler handler)
        : capabilities_(std::move(capabilities)), handler_(std::move(handler)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 8);
        socklen_t size = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~FakePop3Server() {
        release_.Set();
        stop_.Set();
        thread_.join();
        ::close(listenFd_);
    }

    FakePop3Server(const FakePop3Server&) = delete;
    FakePop3Server& operator=(const FakePop3Server&) = delete;

    uint16_t Port() const { return port_; }

    // Ends every Stall.
    void Release() { release_.Set(); }

    // Closes the connection being served while it waits for a command, as a server does
    // with a session left idle too long; returns once it is closed.
    bool Drop() {
        drop_.Set();
        return dropped_.Wait(kGuardMs);
    }

    // Commands beginning with this text get no answer: the server goes silent (Stall).
    void StallAt(std::string prefix) {
        std::lock_guard lock(mutex_);
        stallAt_ = std::move(prefix);
    }

    // Every command line received, in order, across connections.
    std::vector<std::string> Commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    size_t CountOf(std::string_view prefix) const {
        const auto commands = Commands();
        return std::count_if(commands.begin(), commands.end(), [&](const std::string& command) {
            return command.compare(0, prefix.size(), prefix) == 0;
        });
    }
    // True when some command arrived while an earlier one was still unanswered.
    bool SawPipelinedCommands() const { return pipelined_.load(); }
    int Connections() const { return connections_.load(); }

    // Set when a command has been answered by the handler.
    platform::Event& HandledEvent() { return handled_; }
    // Set when the server goes silent at a StallAt command.
    platform::Event& StalledEvent() { return stalled_; }

private:
    void Serve() {
        for (int index = 0;; ++index) {
            pollfd polled[2] = {{listenFd_, POLLIN, 0}, {stop_.ReadFd(), POLLIN, 0}};
            if (::poll(polled, 2, kGuardMs) <= 0 || (polled[1].revents & POLLIN)) return;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            connections_.fetch_add(1);
            const int noDelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            Session session(*this, fd, index);
            Converse(session, fd);
            ::close(fd);
        }
    }

    void Converse(Session& session, int fd) {
        session.Send("+OK fake POP3 ready\r\n");
        std::string buffer;
        for (;;) {
            const size_t end = buffer.find("\r\n");
            if (end == std::string::npos) {
                pollfd polled[3] = {
                    {fd, POLLIN, 0}, {stop_.ReadFd(), POLLIN, 0}, {drop_.ReadFd(), POLLIN, 0}};
                if (::poll(polled, 3, kGuardMs) <= 0 || (polled[1].revents & POLLIN)) return;
                if (polled[2].revents & POLLIN) {
                    drop_.Reset();
                    ::shutdown(fd, SHUT_RDWR);
                    dropped_.Set();
                    return;
                }
                char chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            const std::string command = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            // A command of a client that waits for each reply is alone in the buffer.
            if (!buffer.empty()) pipelined_.store(true);
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(command);
            }
            if (!Answer(session, command)) return;
        }
    }

    bool Answer(Session& session, const std::string& command) {
        bool stall = false;
        {
            std::lock_guard lock(mutex_);
            stall = !stallAt_.empty() && command.compare(0, stallAt_.size(), stallAt_) == 0;
        }
        if (stall) {
            stalled_.Set();
            session.Stall();
            return false;
        }
        if (command == "CAPA") {
            if (capabilities_.size() == 1 && capabilities_[0] == "-") {
                session.Send("-ERR no CAPA here\r\n");
                return true;
            }
            std::string reply = "+OK\r\n";
            for (const auto& line : capabilities_) reply += line + "\r\n";
            session.Send(reply + ".\r\n");
            return true;
        }
        if (command.rfind("USER ", 0) == 0 || command.rfind("PASS ", 0) == 0 || command == "NOOP") {
            session.Send("+OK\r\n");
            return true;
        }
        if (command == "QUIT") {
            session.Send("+OK bye\r\n");
            return false;
        }
        const bool goOn = handler_(session, command);
        handled_.Set();
        return goOn;
    }

    std::vector<std::string> capabilities_;
    Handler handler_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    platform::Event stop_{true, false};
    platform::Event release_{true, false};
    platform::Event handled_{false, false};
    platform::Event stalled_{true, false};
    platform::Event drop_{true, false};
    platform::Event dropped_{false, false};
    std::string stallAt_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::atomic<bool> pipelined_{false};
    std::atomic<int> connections_{0};
};

// A mailbox for the fake: the replies to UIDL, LIST, TOP and RETR for mails numbered from 1.
struct FakeMailbox {
    struct Mail {
        std::string uid;
        std::string subject;
        std::string message;  // CR LF lines, as the server holds it
    };
    std::vector<Mail> mails;

    std::string Uidl() const {
        std::string reply = "+OK\r\n";
        for (size_t i = 0; i < mails.size(); ++i) {
            reply += std::to_string(i + 1) + " " + mails[i].uid + "\r\n";
        }
        return reply + ".\r\n";
    }
    std::string List() const {
        std::string reply = "+OK " + std::to_string(mails.size()) + " messages\r\n";
        for (size_t i = 0; i < mails.size(); ++i) {
            reply += std::to_string(i + 1) + " " + std::to_string(mails[i].message.size()) + "\r\n";
        }
        return reply + ".\r\n";
    }
    // The reply to "UIDL n", "TOP n 0" or "RETR n" (status line given), byte-stuffed; -ERR
    // for a number that is not there; empty for another command.
    std::string Reply(const std::string& command, const std::string& retrStatus = "+OK") const {
        int number = 0;
        int lines = 0;
        if (std::sscanf(command.c_str(), "UIDL %d", &number) == 1) {
            if (number < 1 || number > static_cast<int>(mails.size()))
                return "-ERR no such message\r\n";
            return "+OK " + std::to_string(number) + " " + mails[number - 1].uid + "\r\n";
        }
        const bool top = std::sscanf(command.c_str(), "TOP %d %d", &number, &lines) == 2;
        if (!top && std::sscanf(command.c_str(), "RETR %d", &number) != 1) return {};
        if (number < 1 || number > static_cast<int>(mails.size()))
            return "-ERR no such message\r\n";
        const std::string& message = mails[number - 1].message;
        const size_t headerEnd = message.find("\r\n\r\n");
        const std::string body = top ? message.substr(0, headerEnd + 4) : message;
        std::string stuffed;
        size_t at = 0;
        while (at < body.size()) {
            const size_t end = body.find("\r\n", at);
            const std::string line = body.substr(at, end - at);
            stuffed += (line.rfind(".", 0) == 0 ? "." : "") + line + "\r\n";
            at = end + 2;
        }
        return (top ? "+OK\r\n" : retrStatus + "\r\n") + stuffed + ".\r\n";
    }

    static Mail Make(const std::string& uid, const std::string& subject, const std::string& body) {
        return {uid, subject,
                "Subject: " + subject + "\r\nDate: Fri, 05 Jan 2024 10:00:00 +0800\r\n\r\n" + body};
    }
};

}  // namespace harbolinth::test
