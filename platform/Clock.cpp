/*
 * Reads the monotonic and real-time clocks, and converts between Unix seconds plus nanoseconds and
 * the 100 ns time-stamp scale, which is offset by kFileTimeUnixEpoch.
 */
#include "platform/Clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace harbolinth::platform {

uint64_t MonotonicMillis() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t SystemTimeAsFileTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    // Ten million 100 ns ticks make a second, so 1 s and 500 ns give 10000005 ticks past the epoch
    // constant.
    const int64_t ticks = seconds * 10000000 + nanoseconds / 100;
    return static_cast<uint64_t>(static_cast<int64_t>(kFileTimeUnixEpoch) + ticks);
}

timespec UnixFromFileTime(uint64_t fileTime) {
    const int64_t ticks = static_cast<int64_t>(fileTime - kFileTimeUnixEpoch);
    int64_t seconds = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    // Division truncates toward zero, so a time before 1970 has to be floored here: ticks of -1
    // give -1 s plus 999999900 ns.
    if (rest < 0) {
        rest += 10000000;
        seconds -= 1;
    }
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds);
    result.tv_nsec = static_cast<long>(rest * 100);
    return result;
}

uint32_t CurrentThreadId() {
    // thread_local makes the syscall only once per thread.
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

}  // namespace harbolinth::platform
