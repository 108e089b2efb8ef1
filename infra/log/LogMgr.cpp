/*
 * Drops lines below the manager's threshold and formats the printf text into a bounded stack
 * buffer. It then hands the text, under the manager lock, to each sink, which formats, writes and
 * flushes under its own lock. Attach and Detach change the newest-first sink list under that same
 * lock. The Log functions test the level before reading their arguments.
 */
#include "infra/log/LogMgr.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace harbolinth {

bool LogMgr::IsEnabled(LogLevel level) const {
    const LogLevel threshold = Threshold();
    // Enum order decides: threshold Warn (3) passes Error (4) and drops Info (2); None passes
    // nothing.
    return threshold != LogLevel::None && level >= threshold;
}

void LogMgr::Attach(std::shared_ptr<Logger> sink) {
    if (!sink) return;
    locker_.Lock();
    sinks_.insert(sinks_.begin(), std::move(sink));
    locker_.Unlock();
}

void LogMgr::Detach(const std::shared_ptr<Logger>& sink) {
    locker_.Lock();
    // Matches by pointer, so a sink attached twice keeps its second entry.
    const auto found = std::find(sinks_.begin(), sinks_.end(), sink);
    if (found != sinks_.end()) sinks_.erase(found);
    locker_.Unlock();
}

void LogMgr::Write(LogLevel level, std::string_view source, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(level, source, format, args);
    va_end(args);
}

void LogMgr::WriteV(LogLevel level, std::string_view source, const char* format, va_list args) {
    if (!IsEnabled(level)) return;
    char text[kTextBufferSize + 4];
    // vsnprintf returns the full length even when it cuts, so a longer result marks a cut and a
    // negative one gives empty text.
    const int length = std::vsnprintf(text, kTextBufferSize + 1, format ? format : "", args);
    std::string_view view(text, length < 0 ? 0 : static_cast<size_t>(length));
    std::string cut;
    // A 20,000-character text keeps its first 16,384 characters plus "...".
    if (view.size() > kTextBufferSize) {
        cut.assign(text, kTextBufferSize);
        cut += "...";
        view = cut;
    }
    Dispatch(level, source, view);
}

void LogMgr::Dispatch(LogLevel level, std::string_view source, std::string_view text) {
    // Checked again because Dispatch can be called directly.
    if (!IsEnabled(level)) return;
    locker_.Lock();
    DispatchTo(sinks_, level, source, text);
    locker_.Unlock();
}

void LogMgr::DispatchTo(const std::vector<std::shared_ptr<Logger>>& sinks, LogLevel level,
                        std::string_view source, std::string_view text) {
    for (const auto& sink : sinks) {
        if (level < sink->Threshold() || !sink->AcceptsSource(source)) continue;
        // Holding the lock across Format and Write keeps another thread from overwriting the
        // sink's formatted line in between.
        sink->Lock();
        const std::string_view line = sink->Format(level, source, text);
        sink->Write(line);
        if (sink->GetFlushAfterWrite()) sink->Flush();
        sink->Unlock();
    }
}

LogMgr& LogMgr::Instance() {
    static LogMgr manager;
    return manager;
}

#define HARBOLINTH_LOG_FUNCTION(Name, Level)                                      \
    void Name(LogMgr& manager, std::string_view source, const char* format, ...) { \
        if (!manager.IsEnabled(Level)) return;                                    \
        va_list args;                                                             \
        va_start(args, format);                                                   \
        manager.WriteV(Level, source, format, args);                              \
        va_end(args);                                                             \
    }

HARBOLINTH_LOG_FUNCTION(LogTrace, LogLevel::Trace)
HARBOLINTH_LOG_FUNCTION(LogDebug, LogLevel::Debug)
HARBOLINTH_LOG_FUNCTION(LogInfo, LogLevel::Info)
HARBOLINTH_LOG_FUNCTION(LogWarn, LogLevel::Warn)
HARBOLINTH_LOG_FUNCTION(LogError, LogLevel::Error)
HARBOLINTH_LOG_FUNCTION(LogFatal, LogLevel::Fatal)

#undef HARBOLINTH_LOG_FUNCTION

}  // namespace harbolinth
