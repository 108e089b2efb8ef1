#include "mail/smtp/SmtpReplyReader.h"

#include "mail/net/Socket.h"
#include "platform/Poll.h"

namespace harbolinth {
namespace {

constexpr size_t kReceiveSize = 4096;

}  // namespace

int SmtpReplyReader::Read(uint32_t timeoutMs, SmtpResponse& reply) {
    reply.Clear();
    const platform::Deadline deadline(timeoutMs);
    for (;;) {
        if (!pending_.empty()) {
            pending_.erase(0, reply.Feed(pending_));
            if (reply.IsComplete()) return 0;
            if (reply.IsMalformed()) return -1;
        }
        bool readable = false;
        const int waited = socket_.WaitReadable(deadline.RemainingMs(), readable);
        if (waited != 0) return waited;
        if (!readable) return wsa::kTimedOut;
        char buffer[kReceiveSize];
        size_t length = sizeof buffer;
        const int received = socket_.Receive(buffer, length);
        // 1 and 2 are the TLS read statuses of a closed connection.
        if (received == 1 || received == 2) return kClosed;
        if (received != 0) return received;
        if (length == 0) {
            // A TLS read may consume protocol records only; a plain one of 0 bytes is the end.
            if (socket_.IsTlsConnected()) continue;
            return kClosed;
        }
        pending_.append(buffer, length);
    }
}

}  // namespace harbolinth
