#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "infra/log/StandardStreamCapture.h"

namespace harbolinth {

class Console;
class Logger;

// Where harbolinth-cli's diagnostics go while a command runs: the log manager's lines and
// everything the mail layer and the archiver print on standard output and standard error
// are written to the log file ("harbolinth-cli.log" in the state folder), and with -v shown
// on the user's error stream as well. The terminal otherwise shows only what the user asked
// for. The console must write to copies of the original descriptors (main makes them).
class DiagnosticLog {
public:
    static constexpr const char* kFileName = "harbolinth-cli.log";
    // The file starts afresh after this many lines, so it never grows without bound.
    static constexpr uint32_t kLineLimit = 100000;

    DiagnosticLog(Console& console, bool verbose);
    ~DiagnosticLog();
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // The log file's path, in SettingsFolders::StateFolder().
    static std::string FilePath();

private:
    void Attach(std::shared_ptr<Logger> sink);

    std::vector<std::shared_ptr<Logger>> sinks_;
    StandardStreamCapture capture_;
};

}  // namespace harbolinth
