#pragma once

#include <cstddef>

namespace harbolinth {

// The connection a proxy handshake talks over: the relay's socket to the proxy, or bytes
// in memory for tests and fuzzing.
class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    // Reads exactly length bytes. False when the peer closed first, on an error, or when
    // the relay is being stopped.
    virtual bool ReadExact(void* buffer, size_t length) = 0;
    // Sends all of data. False on an error or when the relay is being stopped.
    virtual bool WriteAll(const void* data, size_t length) = 0;
};

}  // namespace harbolinth
