/*
 * Keeps one process-wide pump hook behind a mutex: setting replaces it, and getting returns a
 * copy, so callers run the hook without holding the lock.
 */
#include "store/MessagePump.h"

#include <mutex>

namespace harbolinth {
namespace {

std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

PumpOneMessage& Hook() {
    static PumpOneMessage hook;
    return hook;
}

}  // namespace

void SetPumpOneMessageHook(PumpOneMessage hook) {
    std::lock_guard lock(HookMutex());
    Hook() = std::move(hook);
}

PumpOneMessage GetPumpOneMessageHook() {
    std::lock_guard lock(HookMutex());
    return Hook();
}

}  // namespace harbolinth
