#pragma once

#include <cstdint>
#include <functional>

namespace harbolinth {

// Pumps at most one window message, waiting up to maxWaitMs for one to arrive or for
// wakeFd to become readable. The window layer installs it; the core never learns what a
// window is. Without a hook, pumping waits are plain waits.
using PumpOneMessage = std::function<void(int wakeFd, uint32_t maxWaitMs)>;

void SetPumpOneMessageHook(PumpOneMessage hook);
// A copy of the installed hook (empty when none).
PumpOneMessage GetPumpOneMessageHook();

}  // namespace harbolinth
