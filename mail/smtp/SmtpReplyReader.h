#pragma once

#include <cstdint>
#include <string>

#include "mail/net/WinsockError.h"
#include "mail/smtp/SmtpResponse.h"

namespace harbolinth {

class Socket;

// Reads whole SMTP replies from a Socket, every line to the end of the reply. Bytes that
// arrive after the end of a reply are kept for the next Read: they are the beginning of what
// the server says next and never part of the reply before. Memory stays bounded by one
// receive and SmtpResponse::kMaxSize.
class SmtpReplyReader {
public:
    // Closed by the peer before the reply ended.
    static constexpr int kClosed = wsa::kConnectionAborted;

    explicit SmtpReplyReader(Socket& socket) : socket_(socket) {}

    // Reads one reply within timeoutMs (platform::kInfinite: no limit). 0 with a complete
    // reply; -1 when it is malformed; kClosed; wsa::kTimedOut; Socket::kCancelled; or the
    // Socket's error. On failure the reply holds what arrived.
    int Read(uint32_t timeoutMs, SmtpResponse& reply);

    // Whether bytes beyond the last reply have arrived.
    bool HasPending() const { return !pending_.empty(); }
    // Forgets them (a new connection).
    void Clear() { pending_.clear(); }

private:
    Socket& socket_;
    std::string pending_;
};

}  // namespace harbolinth
