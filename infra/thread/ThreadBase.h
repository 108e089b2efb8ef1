#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/Event.h"

namespace harbolinth {

// One worker thread with a manual-reset stop event. A derived class puts its body in Run
// and waits on StopEvent() beside whatever else it waits for.
//
// Terminate is cooperative: it sets the stop state, marks the run as terminated and calls
// OnTerminate (where a derived class closes the sockets its body is blocked on). The body
// must then do no more work for the object; IsTerminated() tells it so. A later Start
// waits for such a body to return and runs a new one.
//
// A derived class must stop its thread in its own destructor, before its members go;
// the base destructor only stops and joins as a last resort.
class ThreadBase {
public:
    static constexpr int32_t kAlreadyRunning = 22;

    explicit ThreadBase(const char* name = nullptr, int32_t parameter = 0);
    virtual ~ThreadBase();
    ThreadBase(const ThreadBase&) = delete;
    ThreadBase& operator=(const ThreadBase&) = delete;

    // 0, kAlreadyRunning when the thread still runs, or the error of thread creation.
    int32_t Start();
    // Signals the stop event and waits for the body (timeoutMs when wait is non-zero,
    // else not at all). False only when the body is still running afterwards.
    bool Stop(int32_t wait, uint32_t timeoutMs);
    // 1 when never started; otherwise ends the run cooperatively and returns non-zero.
    int32_t Terminate();

    platform::Event& StopEvent() { return stopEvent_; }
    // Set when the body has returned: the waitable stand-in for the thread handle.
    platform::Event& ExitedEvent() { return exitedEvent_; }
    bool HasThread() const { return thread_.joinable(); }
    bool IsRunning() const { return thread_.joinable() && !exitedEvent_.IsSet(); }
    int32_t StopFlag() const { return stopFlag_.load(); }
    bool IsTerminated() const { return terminated_.load(); }
    int32_t ExitCode() const { return exitCode_.load(); }
    uint32_t ThreadId() const { return threadId_.load(); }
    const std::string& Name() const { return name_; }
    int32_t Parameter() const { return parameter_; }

protected:
    virtual int32_t Run() = 0;
    virtual void OnTerminate() {}

    // For derived destructors: stop, then wait for the body without limit.
    void StopAndJoin();

private:
    void Join();

    std::string name_;
    int32_t parameter_;
    std::atomic<uint32_t> threadId_{0};
    std::thread thread_;
    platform::Event stopEvent_{true, false};
    platform::Event exitedEvent_{true, false};
    std::atomic<int32_t> stopFlag_{0};
    std::atomic<bool> terminated_{false};
    std::atomic<int32_t> exitCode_{0};
};

}  // namespace harbolinth
