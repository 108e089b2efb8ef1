#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <string_view>
#include <vector>

#include "infra/log/LogLevel.h"
#include "infra/log/Locker.h"
#include "infra/log/Logger.h"

namespace harbolinth {

// The process-wide receiver of diagnostic lines. Lines below the threshold are dropped
// before any formatting; the rest go to every attached sink whose threshold and source
// test they pass. With no sink attached every line is formatted and dropped.
class LogMgr {
public:
    static constexpr size_t kTextBufferSize = 16384;

    LogMgr() = default;
    virtual ~LogMgr() = default;
    LogMgr(const LogMgr&) = delete;
    LogMgr& operator=(const LogMgr&) = delete;

    LogLevel Threshold() const { return threshold_.load(std::memory_order_relaxed); }
    void SetThreshold(LogLevel level) { threshold_.store(level, std::memory_order_relaxed); }
    bool IsEnabled(LogLevel level) const;
    bool IsTraceEnabled() const { return IsEnabled(LogLevel::Trace); }
    bool IsDebugEnabled() const { return IsEnabled(LogLevel::Debug); }
    bool IsInfoEnabled() const { return IsEnabled(LogLevel::Info); }
    bool IsWarnEnabled() const { return IsEnabled(LogLevel::Warn); }
    bool IsErrorEnabled() const { return IsEnabled(LogLevel::Error); }
    bool IsFatalEnabled() const { return IsEnabled(LogLevel::Fatal); }

    // Newest first.
    void Attach(std::shared_ptr<Logger> sink);
    // Removes the first attachment of that sink.
    void Detach(const std::shared_ptr<Logger>& sink);

    void Write(LogLevel level, std::string_view source, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void WriteV(LogLevel level, std::string_view source, const char* format, va_list args);
    void Dispatch(LogLevel level, std::string_view source, std::string_view text);

    // One dispatch to a list of sinks, shared with the composite sink.
    static void DispatchTo(const std::vector<std::shared_ptr<Logger>>& sinks, LogLevel level,
                           std::string_view source, std::string_view text);

    // The manager of this process.
    static LogMgr& Instance();

private:
    std::atomic<LogLevel> threshold_{LogLevel::Trace};
    std::vector<std::shared_ptr<Logger>> sinks_;
    Locker locker_;
};

void LogTrace(LogMgr& manager, std::string_view source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogDebug(LogMgr& manager, std::string_view source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogInfo(LogMgr& manager, std::string_view source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogWarn(LogMgr& manager, std::string_view source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogError(LogMgr& manager, std::string_view source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogFatal(LogMgr& manager, std::string_view source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace harbolinth
