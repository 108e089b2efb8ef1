#include "platform/Event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/Poll.h"

namespace harbolinth::platform {

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset) {
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) {
        // Without a descriptor no wait in the process can work; there is nothing sane to fall back on.
        throw std::runtime_error("eventfd failed");
    }
    if (initiallySet) Set();
}

Event::~Event() {
    if (fd_ >= 0) ::close(fd_);
}

void Event::Set() {
    std::lock_guard lock(mutex_);
    if (signaled_) return;
    signaled_ = true;
    const uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    if (!signaled_) return;
    signaled_ = false;
    DrainLocked();
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return signaled_;
}

bool Event::TryConsume() {
    std::lock_guard lock(mutex_);
    if (!signaled_) return false;
    if (!manualReset_) {
        signaled_ = false;
        DrainLocked();
    }
    return true;
}

bool Event::Wait(uint32_t timeoutMs) {
    Deadline deadline(timeoutMs);
    for (;;) {
        if (TryConsume()) return true;
        if (deadline.Expired()) return false;
        // Readable means set; another waiter may still win an auto-reset signal, so loop.
        PollReadable(fd_, deadline.RemainingMs());
    }
}

void Event::DrainLocked() {
    uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace harbolinth::platform
