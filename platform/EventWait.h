#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/Event.h"

namespace harbolinth::platform {

inline constexpr int kWaitTimeout = -1;

// Waits until any of the events is set, like WaitForMultipleObjects with waitAll false.
// Returns the index of the event that satisfied the wait (the lowest set index wins;
// an auto-reset event is consumed), or kWaitTimeout.
int WaitAny(std::span<Event* const> events, uint32_t timeoutMs);
int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs);

}  // namespace harbolinth::platform
