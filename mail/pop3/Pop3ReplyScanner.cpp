/*
 * Runs a byte-level state machine over each piece of a reply and returns how far the reply
 * reaches. Status collects the first line, capped. After that, Inside jumps to line ends with
 * memchr, while LineStart, Dot and DotCr watch for a line holding only a dot. The state persists
 * across calls, so a "." followed by "\r\n" in a later piece still ends the reply.
 */
#include "mail/pop3/Pop3ReplyScanner.h"

#include <algorithm>
#include <cstring>

namespace harbolinth {

Pop3ReplyScanner::Pop3ReplyScanner(bool multiLine) : multiLine_(multiLine) {}

bool Pop3ReplyScanner::Positive() const {
    // A status line shorter than three bytes is not positive.
    return statusLine_.compare(0, 3, "+OK") == 0;
}

void Pop3ReplyScanner::EndStatusLine() {
    if (!statusLine_.empty() && statusLine_.back() == '\r') statusLine_.pop_back();
    if (statusLine_.size() > kStatusLineLimit) statusLine_.resize(kStatusLineLimit);
    // A negative reply, or any single-line one, ends with its status line.
    state_ = multiLine_ && Positive() ? State::LineStart : State::Done;
}

size_t Pop3ReplyScanner::Feed(std::string_view bytes) {
    const char* data = bytes.data();
    const size_t size = bytes.size();
    size_t at = 0;
    while (at < size && state_ != State::Done) {
        switch (state_) {
            case State::Status: {
                const void* found = std::memchr(data + at, '\n', size - at);
                const size_t end = found ? static_cast<const char*>(found) - data : size;
                // One byte beyond the limit, so that the "\r" of a line of exactly the
                // limit is still recognised.
                const size_t kept = std::min(statusLine_.size(), kStatusLineLimit + 1);
                // Example: a 2000-byte status line without CR keeps 1025 bytes here, and
                // EndStatusLine cuts it to 1024.
                const size_t room = kStatusLineLimit + 1 - kept;
                statusLine_.append(data + at, std::min(end - at, room));
                at = found ? end + 1 : size;
                if (found) EndStatusLine();
                break;
            }
            case State::Inside: {
                // The bulk of a message: jump from line end to line end.
                const void* found = std::memchr(data + at, '\n', size - at);
                if (found == nullptr) {
                    at = size;
                } else {
                    at = static_cast<const char*>(found) - data + 1;
                    state_ = State::LineStart;
                }
                break;
            }
            case State::LineStart: {
                const char c = data[at++];
                // An empty line stays at LineStart; any other first byte sends the rest of the
                // line to Inside.
                state_ = c == '.' ? State::Dot : c == '\n' ? State::LineStart : State::Inside;
                break;
            }
            case State::Dot: {
                const char c = data[at++];
                // A bare LF after the dot also ends the reply. A second dot, the byte-stuffing in
                // "..x", means data.
                state_ = c == '\r' ? State::DotCr : c == '\n' ? State::Done : State::Inside;
                break;
            }
            case State::DotCr: {
                const char c = data[at++];
                state_ = c == '\n' ? State::Done : State::Inside;
                break;
            }
            case State::Done:
                break;
        }
    }
    return at;
}

}  // namespace harbolinth
