#pragma once

#include <memory>
#include <string>
#include <vector>

#include "infra/log/Logger.h"

namespace harbolinth {

// Fans one line out to several sinks, each judged by its own threshold and source test
// exactly as the manager judges its sinks. Format only remembers the line; Write then
// dispatches it. Both happen inside one locked dispatch, which protects the remembered line.
class CompositeLogger : public Logger {
public:
    CompositeLogger();

    void Add(std::shared_ptr<Logger> child);

    std::string_view Format(LogLevel level, std::string_view source, std::string_view text) override;
    bool AcceptsSource(std::string_view source) override;
    void Write(std::string_view line) override;
    void Flush() override {}
    bool GetFlushAfterWrite() override { return true; }
    void SetFlushAfterWrite(bool) override {}

private:
    std::vector<std::shared_ptr<Logger>> children_;
    LogLevel level_ = LogLevel::Trace;
    std::string source_;
    std::string text_;
    bool remembered_ = false;
};

}  // namespace harbolinth
