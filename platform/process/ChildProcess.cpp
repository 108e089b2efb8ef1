/*
 * Starts a program through posix_spawn in its own process group, with the filtered environment and
 * default signal handling. Its standard output and error share one pipe, and its input comes from
 * the caller's descriptor, a pipe or /dev/null. Wait polls the output pipe, a pidfd when there is
 * one, and an optional cancel event; it hands output to onOutput and keeps the tail. The child is
 * reaped with waitpid, after which Start may run again. Kill, which the destructor also runs, ends
 * and reaps the whole group.
 */
#include "platform/process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/Poll.h"
#include "platform/process/ChildEnvironment.h"

namespace harbolinth::platform {

namespace {

// A slice short enough that a missing pidfd (old kernels) costs little latency.
constexpr int kExitPollSliceMs = 50;

// Owns the spawn file actions. ok_ records whether init succeeded, so destroy runs only on an
// initialized object and Start can refuse with ENOMEM.
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool Ok() const { return ok_; }
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool Ok() const { return ok_; }
    posix_spawnattr_t* Get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool ok_ = false;
};

// The pointers point into strings, which must stay alive and unchanged until the spawn; the
// trailing null ends the array as posix_spawn requires.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The child must not inherit the parent's ignored or blocked signals: a program that finds
// SIGPIPE ignored behaves differently on a closed pipe.
int PrepareAttributes(SpawnAttributes& attributes) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2,
                       SIGALRM}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_t* a = attributes.Get();
    if (int error = posix_spawnattr_setflags(a, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF)) {
        return error;
    }
    // Process group 0 makes the child lead a new group whose id is its pid, which is what lets
    // Kill signal -pid_.
    if (int error = posix_spawnattr_setpgroup(a, 0)) return error;
    if (int error = posix_spawnattr_setsigmask(a, &none)) return error;
    return posix_spawnattr_setsigdefault(a, &defaults);
}

// Both ends are close-on-exec so no other child inherits them; the copy that dup2 makes onto the
// child's standard descriptor is not close-on-exec.
int MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return 0;
}

// Follows the shell convention: exit 3 gives 3, death by signal 9 gives 137, and any other status
// gives -1.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    Kill();
}

int ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
    if (pid_ > 0) return EBUSY;
    if (argv.empty() || argv[0].empty()) return EINVAL;
    Reset();
    outputLimit_ = options.outputLimit;
    onOutput_ = options.onOutput;

    UniqueFd childInput;
    UniqueFd childOutput;
    // Only the read end outputFd_ and, for piped input, the write end input_ are kept; the child's
    // ends live only in these locals.
    if (int error = MakePipe(outputFd_, childOutput)) return error;
    if (options.pipeInput && options.input < 0) {
        if (int error = MakePipe(childInput, input_)) return error;
    }

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.Ok() || !attributes.Ok()) return ENOMEM;
    if (int error = PrepareAttributes(attributes)) return error;
    posix_spawn_file_actions_t* a = actions.Get();
    // A caller's descriptor takes precedence over pipeInput; with neither, the child reads
    // /dev/null and sees end of input at once.
    const int input = options.input >= 0 ? options.input : childInput.Get();
    int error = input >= 0
                    ? posix_spawn_file_actions_adddup2(a, input, STDIN_FILENO)
                    : posix_spawn_file_actions_addopen(a, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!error) error = posix_spawn_file_actions_adddup2(a, childOutput.Get(), STDOUT_FILENO);
    if (!error) error = posix_spawn_file_actions_adddup2(a, childOutput.Get(), STDERR_FILENO);
    // Descriptors other libraries opened without close-on-exec stay ours.
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(a, STDERR_FILENO + 1);
    if (error) return error;

    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = ChildEnvironment::Build(options.environment);
    std::vector<char*> argPointers = PointerArray(arguments);
    std::vector<char*> envPointers = PointerArray(environment);
    pid_t pid = -1;
    // A name with a slash is run as that path; a bare name is looked up on the search path by
    // posix_spawnp.
    const bool hasSlash = argv[0].find('/') != std::string::npos;
    error = hasSlash ? posix_spawn(&pid, argPointers[0], a, attributes.Get(), argPointers.data(),
                                   envPointers.data())
                     : posix_spawnp(&pid, argPointers[0], a, attributes.Get(),
                                    argPointers.data(), envPointers.data());
    if (error) {
        Reset();
        return error;
    }
    // Non-blocking output lets DrainOutput and ReadOutput read until the pipe is empty and stop at
    // EAGAIN instead of blocking.
    pid_ = pid;
    ::fcntl(outputFd_.Get(), F_SETFL, ::fcntl(outputFd_.Get(), F_GETFL) | O_NONBLOCK);
    // Without pidfd (kernels before 5.3) Wait falls back to polling for the exit.
    exitFd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    return 0;
}

// Writes in a loop through partial writes; the pipe is blocking, so this waits while the child is
// not reading.
int ChildProcess::WriteInput(std::string_view bytes) {
    if (!input_.IsValid()) return EBADF;
    // A child that stopped reading must not end this process with SIGPIPE: block the signal
    // for this thread while writing and take back one that the write raised.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    sigset_t pending;
    sigpending(&pending);
    // SIGPIPE does not queue: if one was already pending, the write adds none and nothing is
    // taken, so that earlier signal is left alone.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    int result = 0;
    while (!bytes.empty()) {
        const ssize_t written = ::write(input_.Get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            result = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (result == EPIPE && !wasPending) {
        // A zero timeout takes the pending signal without waiting; this happens while SIGPIPE is
        // still blocked, so the signal is never delivered.
        const timespec noWait{};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return result;
}

void ChildProcess::CloseInput() {
    input_.Reset();
}

ChildProcess::WaitStatus ChildProcess::Wait(Event* cancel, uint32_t timeoutMs) {
    if (pid_ <= 0) return WaitStatus::Exited;
    const Deadline deadline(timeoutMs);
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        const int outputIndex = outputFd_.IsValid() ? static_cast<int>(count) : -1;
        if (outputFd_.IsValid()) fds[count++] = pollfd{outputFd_.Get(), POLLIN, 0};
        const int exitIndex = exitFd_.IsValid() ? static_cast<int>(count) : -1;
        if (exitFd_.IsValid()) fds[count++] = pollfd{exitFd_.Get(), POLLIN, 0};
        if (cancel) fds[count++] = pollfd{cancel->ReadFd(), POLLIN, 0};

        int timeout = deadline.PollTimeout();
        // Without a pidfd nothing signals the exit, so poll wakes every slice to try a
        // non-blocking reap.
        if (!exitFd_.IsValid() && (timeout < 0 || timeout > kExitPollSliceMs)) {
            timeout = kExitPollSliceMs;
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) return WaitStatus::TimedOut;

        // Output is read before cancel and exit are checked, so none of it is lost. At end of file
        // the pipe is closed, because its hang-up would otherwise keep waking poll.
        if (ready > 0 && outputIndex >= 0 && fds[outputIndex].revents) {
            if (!DrainOutput()) outputFd_.Reset();
        }
        // Cancel takes precedence over exit and is not consumed; the child is left running for the
        // caller to kill.
        if (cancel && cancel->IsSet()) return WaitStatus::Cancelled;
        const bool exitSignalled = exitIndex >= 0 && ready > 0 && fds[exitIndex].revents;
        // A signalled pidfd means the child has ended, so the blocking waitpid returns at once.
        if ((exitSignalled || !exitFd_.IsValid()) && ReapIfExited(exitSignalled)) {
            return WaitStatus::Exited;
        }
        if (deadline.Expired()) return WaitStatus::TimedOut;
    }
}

std::string ChildProcess::ReadOutput(uint32_t timeoutMs) {
    // Returns an empty string on timeout, at end of file, or when there is no pipe; otherwise it
    // returns everything readable at that moment.
    if (!outputFd_.IsValid() || !PollReadable(outputFd_.Get(), timeoutMs)) return {};
    std::string chunk;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(outputFd_.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) outputFd_.Reset();
            break;
        }
        chunk.append(buffer, static_cast<std::size_t>(got));
    }
    KeepOutput(chunk.data(), chunk.size());
    return chunk;
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    // A negative pid signals the group made at spawn, which reaches the child's descendants; only
    // if that fails is the child alone killed. The blocking reap then collects it.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    ReapIfExited(true);
}

bool ChildProcess::DrainOutput() {
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(outputFd_.Get(), buffer, sizeof buffer);
        if (got > 0) {
            KeepOutput(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Returns true when the pipe is empty but still open, and false at end of file or on an
        // error, after which callers close it.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void ChildProcess::KeepOutput(const char* bytes, std::size_t size) {
    if (onOutput_ && size > 0) onOutput_(std::string_view(bytes, size));
    output_.append(bytes, size);
    // Keeps only the last outputLimit_ bytes: with a limit of 10, 8 kept bytes plus 5 new ones
    // make 13, so the first 3 are dropped. onOutput_ still sees every byte.
    if (output_.size() > outputLimit_) output_.erase(0, output_.size() - outputLimit_);
}

bool ChildProcess::ReapIfExited(bool block) {
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    // 0 comes only from WNOHANG while the child is still running; a failed waitpid counts as gone,
    // with exit code -1.
    if (reaped == 0) return false;
    // The child may have written its last words just before it ended; they are in the pipe.
    // Descendants that still hold the pipe open are not waited for.
    if (outputFd_.IsValid() && !DrainOutput()) outputFd_.Reset();
    exitCode_ = reaped == pid_ ? DecodeStatus(status) : -1;
    pid_ = -1;
    exitFd_.Reset();
    input_.Reset();
    return true;
}

void ChildProcess::Reset() {
    pid_ = -1;
    input_.Reset();
    outputFd_.Reset();
    exitFd_.Reset();
    output_.clear();
    onOutput_ = nullptr;
    exitCode_ = -1;
}

}  // namespace harbolinth::platform
