/*
 * Moves one call's record out of Pending exactly once. Finish claims the move with a
 * compare-exchange to kFinishing, writes the result, publishes the final state with release order,
 * and then sets the event. A reader that sees a final state therefore also sees the result.
 * Complete and Abort are the two ways in; Wait and WaitPumping block on the event.
 */
#include "store/AsyncResult.h"

#include <algorithm>

#include "platform/Clock.h"
#include "store/MessagePump.h"

namespace harbolinth {

// A record built in a final state can never be finished again, since the compare-exchange succeeds
// only from Pending.
AsyncResult::AsyncResult(AsyncState initial)
    : event_(true, initial != AsyncState::Pending), state_(static_cast<int32_t>(initial)) {}

bool AsyncResult::Finish(AsyncState finalState, HRESULT hr) {
    int32_t expected = static_cast<int32_t>(AsyncState::Pending);
    // Only the thread that swaps Pending for kFinishing goes on; a racing Complete or Abort gets
    // false and writes nothing.
    if (!state_.compare_exchange_strong(expected, kFinishing, std::memory_order_acq_rel)) {
        return false;
    }
    result_ = hr;
    state_.store(static_cast<int32_t>(finalState), std::memory_order_release);
    event_.Set();
    return true;
}

bool AsyncResult::Complete(HRESULT hr) {
    return Finish(hr < 0 ? AsyncState::Failed : AsyncState::Completed, hr);
}

bool AsyncResult::Abort() {
    return Finish(AsyncState::Cancelled, E_ABORT);
}

AsyncState AsyncResult::State() const {
    const int32_t state = state_.load(std::memory_order_acquire);
    // kFinishing reads as Pending, so no caller sees a final state before result_ is written.
    return state == kFinishing ? AsyncState::Pending : static_cast<AsyncState>(state);
}

HRESULT AsyncResult::Outcome() const {
    switch (State()) {
        case AsyncState::Completed:
        case AsyncState::Failed: return result_;
        case AsyncState::Cancelled: return E_ABORT;
        // Reached while the call is still Pending.
        default: return E_FAIL;
    }
}

bool AsyncResult::Wait(uint32_t timeoutMs) {
    return event_.Wait(timeoutMs);
}

bool AsyncResult::WaitPumping(uint32_t timeoutMs, uint32_t /*wakeMask*/) {
    // Every kind of input wakes the pump; the mask only mattered to the message queue the
    // hook stands in for.
    const PumpOneMessage pump = GetPumpOneMessageHook();
    const uint64_t start = platform::MonotonicMillis();
    for (;;) {
        if (event_.IsSet()) return true;
        // Waits in slices of at most one second so the timeout is rechecked: with a 2500 ms
        // timeout and 2000 ms elapsed, the slice is 500.
        uint32_t slice = 1000;
        if (timeoutMs != kWaitForever) {
            const uint64_t elapsed = platform::MonotonicMillis() - start;
            if (elapsed >= timeoutMs) return false;
            slice = static_cast<uint32_t>(std::min<uint64_t>(slice, timeoutMs - elapsed));
        }
        if (pump) {
            // The pump's return is not used; the loop rechecks the event itself.
            pump(event_.ReadFd(), slice);
        } else if (event_.Wait(slice)) {
            return true;
        }
    }
}

}  // namespace harbolinth
