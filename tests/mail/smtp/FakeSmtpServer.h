#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/mail/net/TestListener.h"

namespace harbolinth::test {

// A scripted SMTP peer for what no real server does on request (a continued greeting, a
// refused message, a server that stops answering). Each step's reply is sent after the
// client's next line, the first (the greeting) at once; after a step marked readsData the
// client's next "line" is its whole message up to "\r\n.\r\n"; after a step marked hangsUp
// the server closes the connection. When the script is done, QUIT gets 221 and RSET 250.
class FakeSmtpServer {
public:
    static constexpr const char* kStall = "<stall>";  // answer nothing until the client goes

    struct Step {
        std::string reply;
        bool readsData = false;
        bool hangsUp = false;  // the connection ends right after this reply
    };

    explicit FakeSmtpServer(std::vector<Step> steps)
        : steps_(std::move(steps)), listener_([this](int fd) { Serve(fd); }) {}

    uint16_t Port() const { return listener_.Port(); }

    // What the client sent, one entry per command line (without its line end).
    std::vector<std::string> Commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    void Serve(int fd) {
        bool dataNext = false;
        for (size_t i = 0; i < steps_.size(); ++i) {
            if (i > 0) {
                std::string line;
                if (!(dataNext ? ReadMessage(fd, line) : ReadLine(fd, line))) return;
                Record(dataNext ? messages_ : commands_, line);
            }
            if (steps_[i].reply == kStall) {
                ReadAll(fd);
                return;
            }
            WriteAll(fd, steps_[i].reply);
            if (steps_[i].hangsUp) return;
            dataNext = steps_[i].readsData;
        }
        for (std::string line; ReadLine(fd, line);) {
            Record(commands_, line);
            if (line == "QUIT") {
                WriteAll(fd, "221 2.0.0 Bye\r\n");
                return;
            }
            WriteAll(fd, line == "RSET" ? "250 2.0.0 Ok\r\n" : "502 5.5.2 not in the script\r\n");
        }
    }

    void Record(std::vector<std::string>& list, const std::string& text) {
        std::lock_guard lock(mutex_);
        list.push_back(text);
    }

    bool ReadUntil(int fd, const std::string& end, std::string& text) {
        for (;;) {
            const size_t found = buffer_.find(end);
            if (found != std::string::npos) {
                text = buffer_.substr(0, found);
                buffer_.erase(0, found + end.size());
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    bool ReadLine(int fd, std::string& line) { return ReadUntil(fd, "\r\n", line); }
    // The message without the final "\r\n.\r\n" (its last line end included in it).
    bool ReadMessage(int fd, std::string& message) {
        if (!ReadUntil(fd, "\r\n.\r\n", message)) return false;
        message += "\r\n";
        return true;
    }

    std::vector<Step> steps_;
    std::string buffer_;
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::string> messages_;
    TestListener listener_;
};

}  // namespace harbolinth::test
