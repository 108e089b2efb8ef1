/*
 * Passes each log line to the console's error stream, which first erases any progress line.
 */
#include "cli/ConsoleErrorLogger.h"

#include "cli/Console.h"

namespace harbolinth {

ConsoleErrorLogger::ConsoleErrorLogger(Console& console, LogLevel threshold)
    : Logger(threshold), console_(console) {}

void ConsoleErrorLogger::Write(std::string_view line) {
    console_.PrintError(line);
}

}  // namespace harbolinth
