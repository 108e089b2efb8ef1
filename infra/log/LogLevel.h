#pragma once

#include <cstdint>

namespace harbolinth {

// Ascending severity. None is a threshold only: nothing passes it.
enum class LogLevel : int32_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5, None = 6 };

// The five-character name that every line carries ("INFO " and "WARN " end in a space).
const char* LogLevelName(LogLevel level);

}  // namespace harbolinth
