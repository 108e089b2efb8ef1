/*
 * Runs the built command-line program as a child process for tests, either to its end with stdout
 * and stderr captured through pipes, or interactively on a pseudo-terminal of its own. CliHome
 * owns a temporary home folder, which it deletes when destroyed. It builds each child's
 * environment from the caller's environment, with password variables removed, the home and XDG
 * folders pointed into the temporary home, and test-chosen entries applied last. Run and
 * TerminalRun both prepare argv and envp before fork and start the child in a new session, so one
 * signal can reach its whole process group. Both reap the child within a time limit, after which
 * the group is killed.
 */
#include "tests/cli/CliRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace harbolinth::test {

namespace fs = std::filesystem;

namespace {

// Four minutes in milliseconds: the limit both for collecting a Run's output and for waiting on
// the child once its streams have closed.
constexpr int kRunLimitMs = 240000;

// The passwords a developer's shell may hold must never reach a test run by accident.
constexpr const char* kPasswordVariables[] = {"HARBOLINTH_PASSWORD", "HARBOLINTH_PROXY_PASSWORD",
                                              "HARBOLINTH_ARCHIVE_PASSWORD"};

// An entry without '=' removes the variable; otherwise the name ends at the first '=', so "A=b=c"
// sets A to "b=c", replacing any earlier value.
void Apply(std::map<std::string, std::string>& variables, const std::string& entry) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
        variables.erase(entry);
    } else {
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
}

// argv and envp for execve, made before fork: the child may only call what is safe there.
struct ExecArguments {
    // The program path becomes argv[0], and execve also takes it as the file to run; both arrays
    // end in the null entry execve requires.
    ExecArguments(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment)
        : strings_(arguments), environment_(environment) {
        strings_.insert(strings_.begin(), CliProgram());
        // These pointers point into the owned strings, so neither string vector may change after
        // construction.
        for (std::string& s : strings_) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : environment_) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    std::vector<std::string> strings_;
    std::vector<std::string> environment_;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Shell-style status: exit code 3 gives 3, death by SIGKILL (9) gives 137, anything else gives -1.
int StatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Reaps the child; kills it first when it does not end in time.
int Reap(pid_t pid, int limitMs) {
    int waitStatus = 0;
    // Checks every 10 ms, so 240000 ms allows 24000 checks; a limit of 0 skips the loop and kills
    // at once.
    for (int waited = 0; waited < limitMs; waited += 10) {
        const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) return StatusOf(waitStatus);
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &waitStatus, 0);
    // The kill targets -pid, the child's process group, whose id is the child's pid because the
    // child called setsid; the blocking wait then reaps it.
    return StatusOf(waitStatus);
}

}  // namespace

std::string CliProgram() {
    return HARBOLINTH_CLI;
}

CliHome::CliHome() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a literal
    // pointer.
    char pattern[] = "/tmp/harbolinth-cli-test.XXXXXX";
    home_ = ::mkdtemp(pattern);
    fs::create_directories(home_ / ".config");
    fs::create_directories(home_ / ".local/share");
}

CliHome::~CliHome() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(home_, error);
}

fs::path CliHome::ConfigFolder() const {
    return home_ / ".config/Harbolinth";
}

fs::path CliHome::LogFile() const {
    return home_ / ".local/state/Harbolinth/harbolinth-cli.log";
}

fs::path CliHome::AccountFolder(const std::string& address) const {
    return home_ / ".local/share/Harbolinth" / address;
}

// Later steps win: inherited variables minus passwords, then home and XDG overrides, then the bus,
// then SetEnvironment entries, then extra. The map sorts the result by name.
std::vector<std::string> CliHome::Environment(const std::vector<std::string>& extra) const {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) Apply(variables, *entry);
    for (const char* name : kPasswordVariables) variables.erase(name);
    variables["HOME"] = home_.string();
    variables["XDG_CONFIG_HOME"] = (home_ / ".config").string();
    variables["XDG_DATA_HOME"] = (home_ / ".local/share").string();
    variables["XDG_STATE_HOME"] = (home_ / ".local/state").string();
    // A bus address where no bus is: the credential store reports itself missing at once.
    if (!keepSessionBus_) {
        // A socket path inside the home that nothing creates, so any session-bus client fails to
        // connect.
        variables["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home_ / "no-bus").string();
    }
    for (const std::string& entry : environment_) Apply(variables, entry);
    for (const std::string& entry : extra) Apply(variables, entry);
    std::vector<std::string> out;
    for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
    return out;
}

CliResult CliHome::Run(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& extra) const {
    // Built before fork so the child, between fork and execve, needs no allocation.
    ExecArguments exec(arguments, Environment(extra));
    int out[2];
    int err[2];
    // The dup2 copies onto stdout and stderr do not inherit O_CLOEXEC and survive execve, while
    // the original ends close there. If a pipe fails, the default status -1 result is returned and
    // nothing runs.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A session of its own: no controlling terminal to ask a password on.
        ::setsid();
        // Input from /dev/null: a program that reads stdin sees end of file at once instead of
        // waiting.
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    CliResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // The parent closed its write ends above, so each read end reaches end of file once the child
    // side lets go.
    int open = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // Poll wakes at least once a second to recheck the deadline; EINTR retries, any other
        // error stops collecting.
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Poll ignores negative descriptors; a hangup counts as an event and its read returns
            // 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // End of file or a non-EINTR read error closes the stream and removes it from
                // later polls.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    // All streams closed: the child gets the full limit to exit. Deadline passed with a stream
    // open: a limit of 0 kills the group immediately.
    result.status = Reap(pid, open > 0 ? 0 : kRunLimitMs);
    return result;
}

TerminalRun::TerminalRun(const CliHome& home, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extra) {
    ExecArguments exec(arguments, home.Environment(extra));
    // O_NOCTTY keeps this test process from taking the terminal as its own. On any failure pid_
    // stays -1, so Wait returns -1 and the destructor kills nothing.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slaveName = ::ptsname(master_);
    slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();
        // After setsid, opening the slave and TIOCSCTTY make it the new session's controlling
        // terminal.
        const int terminal = ::open(slaveName.c_str(), O_RDWR);
        ::ioctl(terminal, TIOCSCTTY, 0);
        ::dup2(terminal, STDIN_FILENO);
        ::dup2(terminal, STDOUT_FILENO);
        ::dup2(terminal, STDERR_FILENO);
        ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        ::_exit(127);
    }
}

TerminalRun::~TerminalRun() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

bool TerminalRun::ReadSome(int timeoutMs) {
    pollfd fd{master_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, timeoutMs);
    // A timeout or interrupted poll returns true because more output may come; other poll errors
    // return false.
    if (ready <= 0) return ready == 0 || errno == EINTR;
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
}

void TerminalRun::Drain() {
    for (;;) {
        pollfd fd{master_, POLLIN, 0};
        // A zero timeout returns at once, so only already buffered output is taken.
        if (::poll(&fd, 1, 0) <= 0) return;
        char buffer[4096];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) return;
        output_.append(buffer, static_cast<size_t>(got));
    }
}

// Searches all output so far, so text read by an earlier call also counts.
bool TerminalRun::ReadUntilText(const std::string& text, std::chrono::milliseconds limit) {
    return ReadUntil(
        [&](const std::string& output) { return output.find(text) != std::string::npos; }, limit);
}

void TerminalRun::Type(const std::string& text) {
    const ssize_t written = ::write(master_, text.data(), text.size());
    (void)written;
}

// Read through the parent's slave descriptor; a program reading a password with echo off makes
// this false.
bool TerminalRun::Echoes() const {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return (settings.c_lflag & ECHO) != 0;
}

int TerminalRun::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    // Keep draining the terminal: a program blocked on a full terminal never ends.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int waitStatus = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Clearing pid_ keeps the destructor from signalling the reaped child; Drain collects
        // output written before the exit.
        if (::waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
            pid_ = -1;
            Drain();
            return StatusOf(waitStatus);
        }
        ReadSome(20);
    }
    // On timeout, a limit of 0 kills the process group at once and returns its status.
    const int status = Reap(pid_, 0);
    pid_ = -1;
    return status;
}

void TerminalRun::Kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int waitStatus = 0;
    ::waitpid(pid_, &waitStatus, 0);
    // Cleared so the destructor does not signal or wait again.
    pid_ = -1;
}

}  // namespace harbolinth::test
