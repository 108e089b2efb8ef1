#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Event.h"
#include "platform/process/UniqueFd.h"

namespace harbolinth::platform {

// One child program run without a terminal: standard input is a pipe (or /dev/null),
// standard output and standard error share one pipe that the parent reads. The child leads a
// process group of its own, so ending it reaches whatever it started. A child still running
// when the object goes is killed and reaped: nothing outlives its owner.
class ChildProcess {
public:
    struct Options {
        // "NAME=value" adds or replaces a variable of the inherited environment; a bare "NAME"
        // removes it. Variables that may hold a secret are never inherited
        // (ChildEnvironment).
        std::vector<std::string> environment;
        // Otherwise the child reads from /dev/null.
        bool pipeInput = false;
        // When not -1, the child reads this descriptor instead (the caller keeps its own copy
        // and whatever writes to it): for input that the caller feeds at its own pace.
        int input = -1;
        // Only the last this many bytes of output are kept.
        std::size_t outputLimit = 64 * 1024;
        // Told of every piece of output as it arrives, on the thread that waits or reads.
        std::function<void(std::string_view)> onOutput;
    };

    enum class WaitStatus { Exited, Cancelled, TimedOut };

    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] names the program: a name with a slash is used as it stands, any other is looked
    // up on PATH. Returns 0, EBUSY when a child is already running here, EINVAL for an empty
    // argv, or the errno of the failed start (ENOENT for a missing program).
    int Start(const std::vector<std::string>& argv, const Options& options);

    // Writes all of bytes to the child's input. 0, or an errno: EPIPE when the child closed its
    // input (the process is not killed by SIGPIPE), EBADF without an input pipe.
    int WriteInput(std::string_view bytes);
    // The child sees end of file on its input.
    void CloseInput();

    // Collects output until the child exits, cancel (may be null) is set or timeoutMs passes
    // (kInfinite: no limit). After Exited the child is reaped and ExitCode is known; after
    // Cancelled or TimedOut it is still running and the caller decides: Kill, or wait again.
    WaitStatus Wait(Event* cancel, uint32_t timeoutMs);

    // Reads output that arrives within timeoutMs and returns it (empty on time-out or once the
    // output is closed). The bytes are also kept for Output. For children whose output is a
    // conversation rather than a report.
    std::string ReadOutput(uint32_t timeoutMs);

    // Ends the child and its process group at once (SIGKILL) and reaps it. Nothing happens
    // when no child runs.
    void Kill();

    bool IsRunning() const { return pid_ > 0; }
    // Readable once the child has exited (a pidfd), for a caller that polls it beside other
    // descriptors and then calls Wait; -1 when the system gives no pidfds.
    int ExitFd() const { return exitFd_.Get(); }
    pid_t Pid() const { return pid_; }
    // The exit status, 128 + the signal number for a child ended by a signal, -1 before the
    // child was reaped.
    int ExitCode() const { return exitCode_; }
    // The last Options::outputLimit bytes of output and errors, in the order they came.
    const std::string& Output() const { return output_; }

private:
    // Reads what is available now; false once the output is closed.
    bool DrainOutput();
    void KeepOutput(const char* bytes, std::size_t size);
    bool ReapIfExited(bool block);
    void Reset();

    pid_t pid_ = -1;
    UniqueFd input_;
    UniqueFd outputFd_;
    UniqueFd exitFd_;  // a pidfd: readable once the child has exited
    std::string output_;
    std::size_t outputLimit_ = 0;
    std::function<void(std::string_view)> onOutput_;
    int exitCode_ = -1;
};

}  // namespace harbolinth::platform
