#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Event.h"
#include "store/Payload.h"
#include "store/ReferenceCounter.h"
#include "store/ResultCodes.h"

namespace harbolinth {

enum class AsyncState : int32_t { Completed = 1, Pending = 2, Cancelled = 3, Failed = 4 };

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
inline constexpr uint32_t kWakeOnAllInput = 0x4FF;

// The completion record of one drive call, shared by the caller and the worker.
// It leaves Pending exactly once: of a Complete and an Abort that race, the first wins
// and the other does nothing. Result and payload are written before the final state
// becomes visible; the event is set after it.
//
// A worker stores the payload (SetPayload/SetPayloadCode) before it completes the call.
// The caller takes it only from a Completed record. A payload that nobody took (the call
// was aborted, or failed) is freed with the record, so an overtaken worker leaks nothing.
class AsyncResult : public ReferenceCounter {
public:
    explicit AsyncResult(AsyncState initial = AsyncState::Pending);

    // Pending -> Failed when hr < 0, else Completed. True when this call made the move.
    bool Complete(HRESULT hr);
    // Pending -> Cancelled with E_ABORT. True when this call made the move.
    bool Abort();

    AsyncState State() const;
    bool IsPending() const { return State() == AsyncState::Pending; }
    HRESULT Result() const { return result_; }

    // The outcome a caller acts on: Completed -> the result (>= 0), Failed -> its code,
    // Cancelled -> E_ABORT, anything else -> E_FAIL.
    HRESULT Outcome() const;

    bool Wait(uint32_t timeoutMs);
    // For a window thread: keeps pumping window messages while it waits.
    bool WaitPumping(uint32_t timeoutMs, uint32_t wakeMask = kWakeOnAllInput);

    platform::Event& CompletionEvent() { return event_; }

    void SetPayload(std::unique_ptr<Payload> payload) { payload_ = std::move(payload); }
    void SetPayloadCode(int32_t code) { payloadCode_ = code; }
    int32_t PayloadCode() const { return payloadCode_; }
    bool HasPayload() const { return payload_ != nullptr; }

    // The far side's own words for a failure (a mail server's refusal, say), set before the
    // call completes; the user is shown them beside the code. Empty when there are none.
    void SetFailureText(std::string text) { failureText_ = std::move(text); }
    const std::string& FailureText() const { return failureText_; }

    // How far the work of a long call has got, in percent (packing, unpacking), set by the
    // worker while the call is pending; -1 while nobody says.
    void SetProgress(int32_t percent) { progress_.store(percent); }
    int32_t Progress() const { return progress_.load(); }

    // The payload of a Completed call, or null (wrong type, not completed, already taken).
    template <class T>
    std::unique_ptr<T> TakePayload() {
        if (State() != AsyncState::Completed) return nullptr;
        auto* typed = dynamic_cast<T*>(payload_.get());
        if (!typed) return nullptr;
        payload_.release();
        return std::unique_ptr<T>(typed);
    }

private:
    bool Finish(AsyncState finalState, HRESULT hr);

    // Internal state while a winner writes the result; reported as Pending.
    static constexpr int32_t kFinishing = 0;

    platform::Event event_;
    std::atomic<int32_t> state_;
    HRESULT result_ = S_OK;
    int32_t payloadCode_ = 0;
    std::unique_ptr<Payload> payload_;
    std::string failureText_;
    std::atomic<int32_t> progress_{-1};
};

}  // namespace harbolinth
