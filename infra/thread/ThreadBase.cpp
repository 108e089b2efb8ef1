/*
 * Owns a std::thread plus the state shared between the controlling side and the body: a stop event
 * and a stop flag for the body to wait on or poll, a terminated flag, and an exited event set when
 * Run returns. Start resets that state and launches Run. Stop, Terminate and StopAndJoin only
 * signal; the std::thread is reaped only by Join, reached through StopAndJoin (and so the
 * destructor) or a later Start.
 */
#include "infra/thread/ThreadBase.h"

#include <cerrno>
#include <system_error>

#include "platform/Clock.h"

namespace harbolinth {

ThreadBase::ThreadBase(const char* name, int32_t parameter)
    : name_(name ? name : ""), parameter_(parameter) {}

ThreadBase::~ThreadBase() {
    StopAndJoin();
}

int32_t ThreadBase::Start() {
    // A terminated body that has not returned yet does not block a restart; the Join below waits
    // for it.
    if (IsRunning() && !terminated_.load()) return kAlreadyRunning;
    Join();  // an ended body, or a terminated one that is on its way out
    // All stop state is cleared before the new thread exists, so the new body never sees the
    // previous run's stop or termination.
    stopEvent_.Reset();
    stopFlag_.store(0);
    terminated_.store(false);
    exitedEvent_.Reset();
    try {
        thread_ = std::thread([this] {
            threadId_.store(platform::CurrentThreadId());
            // The exit code is stored before the exited event is set, so a waiter on ExitedEvent
            // reads this run's code.
            exitCode_.store(Run());
            exitedEvent_.Set();
        });
    } catch (const std::system_error& error) {
        // No thread exists, so setting the event keeps ExitedEvent waiters from blocking on a body
        // that never started.
        exitedEvent_.Set();
        // A zero error code is still reported as a failure, as EAGAIN.
        return error.code().value() ? error.code().value() : EAGAIN;
    }
    return 0;
}

bool ThreadBase::Stop(int32_t wait, uint32_t timeoutMs) {
    // Never started, or already reaped: nothing to stop.
    if (!thread_.joinable()) return true;
    stopEvent_.Set();
    stopFlag_.store(1);
    // The event wakes a body blocked in a wait, the flag serves one that polls; with wait zero the
    // exited state is only checked.
    return exitedEvent_.Wait(wait ? timeoutMs : 0);
}

int32_t ThreadBase::Terminate() {
    if (!thread_.joinable()) return 1;
    // Marked terminated before the stop signals, so a body woken by them already sees
    // IsTerminated.
    terminated_.store(true);
    stopFlag_.store(1);
    stopEvent_.Set();
    // Runs on the calling thread and does not wait for the body; the std::thread stays joinable
    // until a later Start or the destructor joins it.
    OnTerminate();
    return 1;
}

void ThreadBase::StopAndJoin() {
    if (!thread_.joinable()) return;
    stopEvent_.Set();
    stopFlag_.store(1);
    Join();
}

void ThreadBase::Join() {
    if (!thread_.joinable()) return;
    // std::thread::join on its own thread throws std::system_error, hence the detach below.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // a body restarting or destroying its own object
        return;
    }
    thread_.join();
}

}  // namespace harbolinth
