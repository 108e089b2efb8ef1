#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "infra/log/LogLevel.h"
#include "infra/log/Locker.h"

namespace harbolinth {

// A log sink. Sinks are shared (std::shared_ptr): the manager, filters and composites
// each hold a reference. The manager calls Lock, Format, Write, Flush (when
// GetFlushAfterWrite), Unlock in that order, so the line buffer is used by one thread
// at a time. An empty source means the line has none.
class Logger {
public:
    static constexpr size_t kLineBufferSize = 32768;

    explicit Logger(LogLevel threshold, bool flushAfterWrite = false);
    virtual ~Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Builds "time-level-thread-source-text" in the line buffer and returns it.
    virtual std::string_view Format(LogLevel level, std::string_view source, std::string_view text);
    virtual bool AcceptsSource(std::string_view source);
    virtual void Write(std::string_view line) = 0;
    virtual void Flush() {}
    virtual bool GetFlushAfterWrite() { return flushAfterWrite_; }
    virtual void SetFlushAfterWrite(bool flag) { flushAfterWrite_ = flag; }
    virtual void Lock() { locker_.Lock(); }
    virtual void Unlock() { locker_.Unlock(); }

    virtual LogLevel Threshold() const { return threshold_; }

    // The standard line: "%s-%5s-%04i-%20s-%s" of local time with milliseconds, level name,
    // thread id, source and text.
    static std::string FormatStandardLine(LogLevel level, std::string_view source, std::string_view text);

private:
    std::string line_;
    bool flushAfterWrite_;
    LogLevel threshold_;
    Locker locker_;
};

}  // namespace harbolinth
