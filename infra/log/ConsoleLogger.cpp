/*
 * Writes each line to standard output followed by CR LF; Flush pushes out the stdout buffer.
 */
#include "infra/log/ConsoleLogger.h"

#include <cstdio>

namespace harbolinth {

void ConsoleLogger::Write(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputs("\r\n", stdout);
}

void ConsoleLogger::Flush() {
    std::fflush(stdout);
}

}  // namespace harbolinth
