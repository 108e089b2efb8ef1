#pragma once

#include <cstdint>
#include <mutex>

namespace harbolinth::platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A waitable flag in the manner of a Win32 event. A manual-reset event stays set until
// Reset; an auto-reset event lets exactly one successful wait through per Set.
// The state is mirrored by an eventfd, so a socket loop can poll ReadFd() beside its
// socket: the fd is readable exactly while the event is set. Polling alone never
// consumes an auto-reset event; only Wait/TryConsume do.
class Event {
public:
    Event(bool manualReset, bool initiallySet);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits up to timeoutMs (kInfinite: no limit). True when the event was set (and, for an
    // auto-reset event, consumed by this call).
    bool Wait(uint32_t timeoutMs);

    // Takes the signal without waiting: true when set (an auto-reset event is reset).
    bool TryConsume();

    int ReadFd() const { return fd_; }
    bool IsManualReset() const { return manualReset_; }

private:
    void DrainLocked();

    const bool manualReset_;
    int fd_ = -1;
    mutable std::mutex mutex_;
    bool signaled_ = false;
};

}  // namespace harbolinth::platform
