/*
 * Maps each level to the fixed five-character text of a log line.
 */
#include "infra/log/LogLevel.h"

namespace harbolinth {

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return "TRACE";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO ";
        case LogLevel::Warn: return "WARN ";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Fatal: return "FATAL";
        case LogLevel::None: return "NONE ";
    }
    // Reached only for a value outside the enumerators; it prints as None.
    return "NONE ";
}

}  // namespace harbolinth
