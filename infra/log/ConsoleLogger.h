#pragma once

#include "infra/log/Logger.h"

namespace harbolinth {

// Writes each line to standard output.
class ConsoleLogger : public Logger {
public:
    explicit ConsoleLogger(LogLevel threshold) : Logger(threshold) {}
    void Write(std::string_view line) override;
    void Flush() override;
};

}  // namespace harbolinth
