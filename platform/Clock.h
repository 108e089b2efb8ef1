#pragma once

#include <cstdint>
#include <ctime>

namespace harbolinth::platform {

// Milliseconds on a monotonic clock (the tick count of the program); never goes back.
uint64_t MonotonicMillis();

// Time stamps kept in records and job files: 100 ns units since 1601-01-01 UTC.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

uint64_t SystemTimeAsFileTime();
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
// The inverse; times before 1970 give negative seconds.
timespec UnixFromFileTime(uint64_t fileTime);

// Id of the calling thread as the kernel numbers it (what log lines show).
uint32_t CurrentThreadId();

}  // namespace harbolinth::platform
