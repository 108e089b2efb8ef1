#pragma once

#include "infra/log/Logger.h"

namespace harbolinth {

// The "debugger output" sink: standard error, where a debugger or a terminal sees it.
// Lines are cut at 16,384 characters as the debugger channel allows no more.
class DebugLogger : public Logger {
public:
    static constexpr size_t kMaxCharacters = 16384;

    explicit DebugLogger(LogLevel threshold) : Logger(threshold) {}
    void Write(std::string_view line) override;
};

}  // namespace harbolinth
