/*
 * Gathers the events' descriptors once and polls them together; on each wake it tries the events
 * in index order, and only a successful TryConsume ends the wait.
 */
#include "platform/EventWait.h"

#include <vector>

#include "platform/Poll.h"

namespace harbolinth::platform {

int WaitAny(std::span<Event* const> events, uint32_t timeoutMs) {
    std::vector<int> fds;
    fds.reserve(events.size());
    for (Event* event : events) fds.push_back(event->ReadFd());
    const Deadline deadline(timeoutMs);
    for (;;) {
        for (size_t i = 0; i < events.size(); ++i) {
            // This runs before the deadline check, so a zero timeout still reports an event that
            // is already set.
            if (events[i]->TryConsume()) return static_cast<int>(i);
        }
        if (deadline.Expired()) return kWaitTimeout;
        // Another waiter may take an auto-reset signal between poll and TryConsume; loop.
        PollAnyReadable(fds, deadline.RemainingMs());
    }
}

int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

}  // namespace harbolinth::platform
