#pragma once

// RFC 1939 section 3: a reply is a status line; after a positive status line a multi-line
// reply goes on up to a line holding only "." (a line of the data that begins with "." is
// sent with one more "." in front, so it never ends the reply).

#include <cstddef>
#include <string>
#include <string_view>

namespace harbolinth {

// Finds the end of one POP3 reply in a stream of bytes that may arrive in pieces of any
// size and may run on into the replies that follow it (pipelined commands). A negative
// status line ends a reply even where a multi-line one was asked for. Lines end in CR LF;
// a bare LF is accepted as a line end too.
class Pop3ReplyScanner {
public:
    // The status line is kept up to this many bytes (for diagnostics and the checks).
    static constexpr size_t kStatusLineLimit = 1024;

    explicit Pop3ReplyScanner(bool multiLine);

    // Scans bytes that follow those scanned before. Returns how many of them belong to this
    // reply: all of them while it goes on, the count up to and including its final line end
    // once it ends. A finished reply takes nothing more.
    size_t Feed(std::string_view bytes);

    bool Done() const { return state_ == State::Done; }
    // True when the status line begins with "+OK" (decided by its first three bytes).
    bool Positive() const;
    // The status line without its line end, cut at kStatusLineLimit bytes.
    const std::string& StatusLine() const { return statusLine_; }

private:
    enum class State { Status, LineStart, Dot, DotCr, Inside, Done };

    void EndStatusLine();

    const bool multiLine_;
    State state_ = State::Status;
    std::string statusLine_;
};

}  // namespace harbolinth
