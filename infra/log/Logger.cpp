/*
 * Gives sinks a default Format that builds one timestamped line into a member string and returns a
 * view that stays valid until that sink formats again.
 */
#include "infra/log/Logger.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "platform/Clock.h"

namespace harbolinth {

Logger::Logger(LogLevel threshold, bool flushAfterWrite)
    : flushAfterWrite_(flushAfterWrite), threshold_(threshold) {
    line_.reserve(kLineBufferSize);
}

std::string_view Logger::Format(LogLevel level, std::string_view source, std::string_view text) {
    line_ = FormatStandardLine(level, source, text);
    // Longer lines keep their first kLineBufferSize - 1 bytes.
    if (line_.size() >= kLineBufferSize) line_.resize(kLineBufferSize - 1);
    return line_;
}

bool Logger::AcceptsSource(std::string_view) {
    return true;
}

std::string Logger::FormatStandardLine(LogLevel level, std::string_view source, std::string_view text) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    const time_t seconds = now.tv_sec;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // If the conversion fails, the date and time stay zero, but the milliseconds are still real.
    if (localtime_r(&seconds, &local) != nullptr) {
        year = static_cast<unsigned>(local.tm_year + 1900);
        month = static_cast<unsigned>(local.tm_mon + 1);
        day = static_cast<unsigned>(local.tm_mday);
        hour = static_cast<unsigned>(local.tm_hour);
        minute = static_cast<unsigned>(local.tm_min);
        second = static_cast<unsigned>(local.tm_sec);
    }
    char time[32];
    std::snprintf(time, sizeof time, "%04u-%02u-%02u %02u:%02u:%02u.%03u", year, month, day, hour,
                  minute, second, static_cast<unsigned>(now.tv_usec / 1000));
    // The copies supply the terminating NUL that %s needs and that a view may lack.
    const std::string sourceText(source);
    const std::string bodyText(text);
    // This first pass only measures: level Warn prints "WARN ", thread 7 prints "0007", and a
    // source shorter than 20 characters is right-aligned with spaces.
    const int needed = std::snprintf(nullptr, 0, "%s-%5s-%04i-%20s-%s", time, LogLevelName(level),
                                     static_cast<int>(platform::CurrentThreadId()),
                                     sourceText.c_str(), bodyText.c_str());
    // size() + 1 lets snprintf write its terminator into the slot std::string keeps past the end.
    std::string line(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
    std::snprintf(line.data(), line.size() + 1, "%s-%5s-%04i-%20s-%s", time, LogLevelName(level),
                  static_cast<int>(platform::CurrentThreadId()), sourceText.c_str(),
                  bodyText.c_str());
    return line;
}

}  // namespace harbolinth
