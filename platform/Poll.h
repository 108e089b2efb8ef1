#pragma once

#include <cstdint>
#include <span>

#include "platform/Clock.h"

namespace harbolinth::platform {

// A time limit measured on the monotonic clock; kInfinite (0xFFFFFFFF) never expires.
class Deadline {
public:
    explicit Deadline(uint32_t timeoutMs);
    bool Expired() const;
    // Milliseconds left, kInfinite when unlimited; never more than the original limit.
    uint32_t RemainingMs() const;
    // The remaining time as a poll(2) timeout (-1 when unlimited).
    int PollTimeout() const;

private:
    bool infinite_;
    uint64_t end_;
};

// Waits until fd is readable or timeoutMs passes. True when readable; EINTR is retried.
bool PollReadable(int fd, uint32_t timeoutMs);

// Waits until one of fds is readable. Returns the index of the first readable one, or -1
// when the time ran out.
int PollAnyReadable(std::span<const int> fds, uint32_t timeoutMs);

}  // namespace harbolinth::platform
