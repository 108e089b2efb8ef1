/*
 * Buffers socket bytes and lets a Pop3ReplyScanner decide where each reply ends, so the bytes of
 * the next pipelined reply stay between begin_ and end_ for the next read. Fill overwrites the
 * whole buffer. It is reached only once every pending byte has been consumed, because Feed takes
 * all the bytes of an unfinished reply.
 */
#include "mail/pop3/Pop3Reader.h"

#include <string_view>

#include "mail/net/Socket.h"
#include "mail/pop3/Pop3ReplyScanner.h"
#include "platform/Poll.h"

namespace harbolinth {

Pop3Reader::Pop3Reader(Socket& socket) : socket_(socket), buffer_(kBufferSize) {}

void Pop3Reader::Reset() {
    begin_ = end_ = 0;
    replyStarted_ = false;
}

int Pop3Reader::Fill() {
    begin_ = end_ = 0;
    // TLS may consume records that hold no data; the silence goes on across them.
    const platform::Deadline silence(silenceMs_);
    for (;;) {
        bool readable = false;
        const int waited = socket_.WaitReadable(silence.RemainingMs(), readable);
        if (waited != 0) return waited;
        if (!readable) return wsa::kTimedOut;
        size_t length = buffer_.size();
        const int received = socket_.Receive(buffer_.data(), length);
        // Receive shrinks length to the bytes read. A zero result with length zero means a closed
        // peer in the clear, and a record without data under TLS.
        if (received == 0 && length > 0) {
            end_ = length;
            return 0;
        }
        if (socket_.IsTlsConnected()) {
            if (received == 0) continue;
            return received == 1 || received == 2 ? kClosed : received;
        }
        return received == 0 ? kClosed : received;
    }
}

int Pop3Reader::ReadReply(bool multiLine, std::string& text) {
    text.clear();
    replyStarted_ = false;
    Pop3ReplyScanner scanner(multiLine);
    for (;;) {
        if (begin_ < end_) {
            // Set for any byte, including one left over from an earlier pipelined read.
            replyStarted_ = true;
            const size_t taken = scanner.Feed(Pending());
            text.append(buffer_.data() + begin_, taken);
            begin_ += taken;
            if (scanner.Done()) return 0;
        }
        if (const int filled = Fill(); filled != 0) return filled;
    }
}

int Pop3Reader::StreamReply(bool multiLine, const Sink& sink, std::string& statusLine) {
    statusLine.clear();
    replyStarted_ = false;
    Pop3ReplyScanner scanner(multiLine);
    for (;;) {
        if (begin_ < end_) {
            replyStarted_ = true;
            const size_t taken = scanner.Feed(Pending());
            // The sink sees the bytes before a refusal is checked, and they are consumed either
            // way. The status line is copied after each piece because it may span several pieces.
            const bool accepted = sink(buffer_.data() + begin_, taken);
            begin_ += taken;
            statusLine = scanner.StatusLine();
            if (!accepted) return kSinkFailed;
            if (scanner.Done()) return 0;
        }
        if (const int filled = Fill(); filled != 0) return filled;
    }
}

}  // namespace harbolinth
