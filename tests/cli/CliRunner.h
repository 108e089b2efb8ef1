#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace harbolinth::test {

// How a run of harbolinth-cli ended.
struct CliResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A throwaway home (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME) in which the real harbolinth-cli
// binary runs: without a terminal, without the passwords of the caller's environment and,
// unless a test asks for it, without a session bus, so that no run ever reaches the user's
// own settings or keyring.
class CliHome {
public:
    CliHome();
    ~CliHome();
    CliHome(const CliHome&) = delete;
    CliHome& operator=(const CliHome&) = delete;

    const std::filesystem::path& Path() const { return home_; }
    std::filesystem::path ConfigFolder() const;
    std::filesystem::path AccountFolder(const std::string& address) const;
    // The program's log file.
    std::filesystem::path LogFile() const;

    // Every later run keeps the caller's session bus (for the keyring tests).
    void KeepSessionBus() { keepSessionBus_ = true; }
    // "NAME=value" sets a variable for every later run, "NAME" removes it.
    void SetEnvironment(const std::string& entry) { environment_.push_back(entry); }

    // Runs the program to its end; extra changes the environment of this run only.
    CliResult Run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& extra = {}) const;

    // The environment a run gets, as "NAME=value" entries.
    std::vector<std::string> Environment(const std::vector<std::string>& extra) const;

private:
    std::filesystem::path home_;
    bool keepSessionBus_ = false;
    std::vector<std::string> environment_;
};

// harbolinth-cli on a pseudo-terminal of its own, as a user at a terminal runs it: the
// terminal is its controlling terminal and its standard streams.
class TerminalRun {
public:
    TerminalRun(const CliHome& home, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extra = {});
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what the program writes until predicate(output so far) holds or the time
    // runs out; returns whether it held.
    template <class Predicate>
    bool ReadUntil(Predicate predicate, std::chrono::milliseconds limit);
    bool ReadUntilText(const std::string& text, std::chrono::milliseconds limit);
    const std::string& Output() const { return output_; }

    // Types text at the terminal.
    void Type(const std::string& text);
    // Whether the terminal echoes what is typed right now.
    bool Echoes() const;
    // Waits for the end of the program (killing it after the limit); its status.
    int Wait(std::chrono::milliseconds limit);
    // SIGKILL to the program's process group.
    void Kill();

private:
    // Appends what arrives within the wait; false once nothing more can come.
    bool ReadSome(int timeoutMs);
    // Takes what has arrived already.
    void Drain();

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // kept open to read the terminal's settings
    std::string output_;
};

template <class Predicate>
bool TerminalRun::ReadUntil(Predicate predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate(output_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!ReadSome(static_cast<int>(left.count()))) return predicate(output_);
    }
    return true;
}

// The path of the harbolinth-cli the build made.
std::string CliProgram();

}  // namespace harbolinth::test
