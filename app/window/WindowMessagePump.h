#pragma once

namespace harbolinth {

// The core's "pump one message" hook for the window thread: a wait that the core makes
// pumping keeps the window painting and its buttons working. On any other thread the hook
// is a plain wait on the core's wake-up descriptor, since only the window thread has
// window messages to pump. While such a wait runs, commands that tear down or replace what
// the waiting code stands on (log out, login, exit) must not run inside it: InsideWait
// tells them to come back later.
class WindowMessagePump {
public:
    // Installs the hook; uninstalls it when destroyed.
    WindowMessagePump();
    ~WindowMessagePump();
    WindowMessagePump(const WindowMessagePump&) = delete;
    WindowMessagePump& operator=(const WindowMessagePump&) = delete;

    // True while the window thread is inside a pumping wait of the core.
    static bool InsideWait();
};

}  // namespace harbolinth
