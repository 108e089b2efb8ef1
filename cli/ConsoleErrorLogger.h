#pragma once

#include <string_view>

#include "infra/log/Logger.h"

namespace harbolinth {

class Console;

// Shows log lines on the user's error stream, through the console, so that they never land
// in the middle of the progress line (-v).
class ConsoleErrorLogger : public Logger {
public:
    ConsoleErrorLogger(Console& console, LogLevel threshold);

    void Write(std::string_view line) override;

private:
    Console& console_;
};

}  // namespace harbolinth
