#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

class Socket;

// Reads POP3 replies off a Socket, one at a time. Bytes that arrive beyond the end of a
// reply (the replies to pipelined commands) are kept for the next read.
//
// Every wait is the Socket's (a poll beside its cancel event); the silence limit is the
// longest the server may stay silent, and it starts again with every byte. Results:
//   0                        the whole reply was read;
//   kClosed                  the server closed (or TLS ended) before the reply ended;
//   kSinkFailed              (StreamReply) the sink refused bytes;
//   Socket::kCancelled       the Socket's cancel event was set;
//   wsa::kTimedOut (10060)   the server stayed silent longer than the limit;
//   otherwise the Socket's error.
// After any failure the connection is out of step with the server and must be closed.
class Pop3Reader {
public:
    static constexpr int kClosed = -1;
    static constexpr int kSinkFailed = -3;
    static constexpr size_t kBufferSize = 64 * 1024;

    explicit Pop3Reader(Socket& socket);
    Pop3Reader(const Pop3Reader&) = delete;
    Pop3Reader& operator=(const Pop3Reader&) = delete;

    void SetSilenceLimit(uint32_t milliseconds) { silenceMs_ = milliseconds; }

    // Forgets buffered bytes; for a new connection.
    void Reset();
    // True when bytes beyond the last reply are waiting (a peer that talks out of turn).
    bool HasPending() const { return begin_ < end_; }

    // One reply into text, line ends included. multiLine: a positive status line is
    // followed by lines up to the "." line.
    int ReadReply(bool multiLine, std::string& text);

    // One reply handed to sink piece by piece as it arrives (status line, lines and the
    // final "." line, unchanged); memory stays bounded by the buffer. statusLine receives
    // the first line without its line end.
    using Sink = std::function<bool(const char* data, size_t size)>;
    int StreamReply(bool multiLine, const Sink& sink, std::string& statusLine);

    // Whether any byte of the last reply arrived (a connection found dead before its first
    // byte was never answered at all).
    bool ReplyStarted() const { return replyStarted_; }

private:
    int Fill();
    std::string_view Pending() const { return {buffer_.data() + begin_, end_ - begin_}; }

    Socket& socket_;
    uint32_t silenceMs_ = 60000;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool replyStarted_ = false;
};

}  // namespace harbolinth
