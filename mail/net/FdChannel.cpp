/*
 * Implements ByteChannel over a socket descriptor through the netio helpers with no deadline, so
 * only data, an error, a close or the stop event ends a wait.
 */
#include "mail/net/FdChannel.h"

#include <cstdint>

#include "mail/net/SocketIo.h"

namespace harbolinth {

bool FdChannel::ReadExact(void* buffer, size_t length) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        size_t received = 0;
        const int result = netio::ReceiveSome(fd_, bytes + done, length - done, received, stop_,
                                              platform::kInfinite);
        // A receive that reports success with zero bytes means the peer closed, which fails the
        // read.
        if (result != 0 || received == 0) return false;
        done += received;
    }
    return true;
}

bool FdChannel::WriteAll(const void* data, size_t length) {
    size_t sent = 0;
    return netio::SendAll(fd_, data, length, sent, stop_, platform::kInfinite) == 0;
}

}  // namespace harbolinth
