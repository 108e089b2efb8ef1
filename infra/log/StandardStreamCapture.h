#pragma once

#include <string>
#include <thread>

#include "infra/log/LogLevel.h"

namespace harbolinth {

// Catches what this process writes to its standard output and standard error and logs it,
// one line at a time, through the log manager. The mail layer and the archiver driver
// print their diagnostic lines there; a program whose own output is meant for its user
// (the command line's results, its progress line) keeps them off the user's screen this
// way, and has them in its log file instead. The streams are caught where the system
// writes them (descriptors 1 and 2), so stdio and anything a library writes alike.
//
// Whoever talks to the user must hold copies of the original descriptors made before
// Start, and no sink attached meanwhile may write to descriptors 1 or 2: its lines would
// come back through the pipe for ever. One object at a time per process.
class StandardStreamCapture {
public:
    StandardStreamCapture();
    ~StandardStreamCapture();
    StandardStreamCapture(const StandardStreamCapture&) = delete;
    StandardStreamCapture& operator=(const StandardStreamCapture&) = delete;

    // Points descriptors 1 and 2 at a pipe whose lines are logged at level under source.
    // 0, or the errno of the failure (nothing is changed then).
    int Start(std::string source, LogLevel level);
    // Puts the original descriptors back and logs what was still on its way, the last
    // unfinished line included. Nothing happens when not started.
    void Stop();

private:
    void Read();
    void LogLine(std::string& pending, bool complete);

    std::string source_;
    LogLevel level_ = LogLevel::Info;
    int savedOutput_ = -1;
    int savedErrors_ = -1;
    int readEnd_ = -1;
    int wake_ = -1;  // an eventfd: the reader finishes and ends
    std::thread reader_;
};

}  // namespace harbolinth
