#pragma once

#include "mail/net/ByteChannel.h"
#include "platform/Event.h"

namespace harbolinth {

// A ByteChannel on a connected non-blocking socket; every wait also ends when the stop
// event is set. No time limit of its own: the relay runs until its mail client stops it.
class FdChannel : public ByteChannel {
public:
    FdChannel(int fd, const platform::Event* stop) : fd_(fd), stop_(stop) {}

    bool ReadExact(void* buffer, size_t length) override;
    bool WriteAll(const void* data, size_t length) override;

private:
    int fd_;
    const platform::Event* stop_;
};

}  // namespace harbolinth
