/*
 * Deadline turns a millisecond limit into an end point on the monotonic clock. Retried or repeated
 * polls then share one budget instead of each restarting it, and PollAnyReadable relies on this
 * across EINTR.
 */
#include "platform/Poll.h"

#include <poll.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "platform/Event.h"

namespace harbolinth::platform {

Deadline::Deadline(uint32_t timeoutMs)
    : infinite_(timeoutMs == kInfinite), end_(MonotonicMillis() + (infinite_ ? 0 : timeoutMs)) {}

bool Deadline::Expired() const {
    return !infinite_ && MonotonicMillis() >= end_;
}

uint32_t Deadline::RemainingMs() const {
    if (infinite_) return kInfinite;
    const uint64_t now = MonotonicMillis();
    return now >= end_ ? 0 : static_cast<uint32_t>(end_ - now);
}

int Deadline::PollTimeout() const {
    if (infinite_) return -1;
    const uint32_t left = RemainingMs();
    // Limits between INT_MAX and kInfinite are capped to what poll accepts.
    return left > static_cast<uint32_t>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(left);
}

bool PollReadable(int fd, uint32_t timeoutMs) {
    const int fds[] = {fd};
    return PollAnyReadable(fds, timeoutMs) == 0;
}

int PollAnyReadable(std::span<const int> fds, uint32_t timeoutMs) {
    std::vector<pollfd> polled(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) polled[i] = pollfd{fds[i], POLLIN, 0};
    const Deadline deadline(timeoutMs);
    for (;;) {
        const int n = ::poll(polled.data(), polled.size(), deadline.PollTimeout());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        for (size_t i = 0; i < polled.size(); ++i) {
            // Hang-up and error count as readable, so a closed pipe or peer wakes the caller
            // instead of letting it wait out the limit.
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) return static_cast<int>(i);
        }
    }
}

}  // namespace harbolinth::platform
