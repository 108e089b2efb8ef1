/*
 * Wraps an inner sink and forwards formatting, writing, flushing, the flush setting and locking to
 * it, so the inner line buffer and lock serve this filter too; only AcceptsSource adds a test of
 * its own.
 */
#include "infra/log/SourceExcludeLogger.h"

namespace harbolinth {

SourceExcludeLogger::SourceExcludeLogger(std::optional<std::string> source,
                                         std::shared_ptr<Logger> inner)
    : Logger(LogLevel::Trace), source_(std::move(source)), inner_(std::move(inner)) {}

std::string_view SourceExcludeLogger::Format(LogLevel level, std::string_view source,
                                             std::string_view text) {
    return inner_->Format(level, source, text);
}

bool SourceExcludeLogger::AcceptsSource(std::string_view source) {
    if (!source_) return true;
    // With name "db", "db" and a line without a source are refused, and "net" passes only if the
    // inner sink accepts it too; with no name the inner sink is not asked.
    return !source.empty() && source != *source_ && inner_->AcceptsSource(source);
}

}  // namespace harbolinth
