#include "cli/SecretPrompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cerrno>

namespace harbolinth {

namespace {

constexpr size_t kLongestSecret = 4096;
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What a signal handler needs to put the terminal back. Set only while echo is off.
int gTerminal = -1;
termios gSavedSettings{};
volatile std::sig_atomic_t gEchoIsOff = 0;

extern "C" void RestoreTerminalAndRaise(int signalNumber) {
    if (gEchoIsOff) {
        ::tcsetattr(gTerminal, TCSANOW, &gSavedSettings);
        const ssize_t ignored = ::write(gTerminal, "\n", 1);
        (void)ignored;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    // Delivered with its usual effect once this handler returns.
    ::raise(signalNumber);
}

class TerminalFile {
public:
    TerminalFile() : fd_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}
    ~TerminalFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    TerminalFile(const TerminalFile&) = delete;
    TerminalFile& operator=(const TerminalFile&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Echo off for its lifetime, with the signal handlers that undo it armed.
class EchoOff {
public:
    explicit EchoOff(int terminal) : terminal_(terminal) {
        if (::tcgetattr(terminal_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The line break the user types is still shown, so the next output starts afresh.
        quiet.c_lflag |= ECHONL | ICANON;
        gTerminal = terminal_;
        gSavedSettings = saved_;
        gEchoIsOff = 1;
        struct sigaction handler {};
        handler.sa_handler = RestoreTerminalAndRaise;
        ::sigemptyset(&handler.sa_mask);
        for (size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &handler, &previous_[i]);
        }
        active_ = ::tcsetattr(terminal_, TCSAFLUSH, &quiet) == 0;
        if (!active_) Restore();
    }
    ~EchoOff() {
        if (active_) Restore();
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool Active() const { return active_; }

private:
    void Restore() {
        ::tcsetattr(terminal_, TCSAFLUSH, &saved_);
        gEchoIsOff = 0;
        for (size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
        }
    }

    int terminal_;
    termios saved_{};
    std::array<struct sigaction, kEndingSignals.size()> previous_{};
    bool active_ = false;
};

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// One line; false at end of input before a line break.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (c == '\n') break;
        if (line.size() < kLongestSecret) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

bool SecretPrompt::Ask(std::string_view prompt, std::string& secret) {
    secret.clear();
    TerminalFile terminal;
    if (terminal.Get() < 0 || !::isatty(terminal.Get())) return false;
    // Echo goes off before the question shows: nothing typed in answer is ever shown, and
    // no secret is read from a terminal that would show it.
    EchoOff echoOff(terminal.Get());
    if (!echoOff.Active() || !WriteAll(terminal.Get(), prompt)) return false;
    std::string line;
    const bool answered = ReadLine(terminal.Get(), line);
    if (answered) secret.swap(line);
    return answered;
}

}  // namespace harbolinth
