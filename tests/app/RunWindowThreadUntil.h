#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <functional>

namespace harbolinth::test {

// Runs the window thread's event loop until `done` holds, ticking every 10 ms as a busy window
// would; the longest gap between two ticks is the longest the window thread was kept from its
// events, kept in longestStallMs. A watchdog ends a loop that never gets there (false then).
inline bool RunWindowThreadUntil(const std::function<bool()>& done, int64_t& longestStallMs, int64_t watchdogMs,
                                 const std::function<void()>& onTick = {}) {
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer sinceTick;
    QElapsedTimer watchdog;
    bool reached = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        longestStallMs = std::max<int64_t>(longestStallMs, sinceTick.restart());
        if (onTick) onTick();
        if (done()) {
            reached = true;
            loop.quit();
        } else if (watchdog.elapsed() > watchdogMs) {
            loop.quit();
        }
    });
    sinceTick.start();
    watchdog.start();
    tick.start(10);
    loop.exec();
    return reached;
}

}  // namespace harbolinth::test
