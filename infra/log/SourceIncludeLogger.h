#pragma once

#include <memory>
#include <optional>
#include <string>

#include "infra/log/Logger.h"

namespace harbolinth {

// Passes on only the lines of one source to an inner sink; with no name, every line.
// Everything but the source test is the inner sink's.
class SourceIncludeLogger : public Logger {
public:
    SourceIncludeLogger(std::optional<std::string> source, std::shared_ptr<Logger> inner);

    std::string_view Format(LogLevel level, std::string_view source, std::string_view text) override;
    bool AcceptsSource(std::string_view source) override;
    void Write(std::string_view line) override { inner_->Write(line); }
    void Flush() override { inner_->Flush(); }
    bool GetFlushAfterWrite() override { return inner_->GetFlushAfterWrite(); }
    void SetFlushAfterWrite(bool flag) override { inner_->SetFlushAfterWrite(flag); }
    void Lock() override { inner_->Lock(); }
    void Unlock() override { inner_->Unlock(); }

private:
    std::optional<std::string> source_;
    std::shared_ptr<Logger> inner_;
};

}  // namespace harbolinth
