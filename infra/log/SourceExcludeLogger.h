#pragma once

#include <memory>
#include <optional>
#include <string>

#include "infra/log/Logger.h"

namespace harbolinth {

// Drops the lines of one source (and, when a name is set, lines without a source) and
// passes the rest to an inner sink; with no name, every line passes.
class SourceExcludeLogger : public Logger {
public:
    SourceExcludeLogger(std::optional<std::string> source, std::shared_ptr<Logger> inner);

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
