/*
 * Forwards everything but AcceptsSource to the inner sink, so the inner line buffer and lock serve
 * this filter as well.
 */
#include "infra/log/SourceIncludeLogger.h"

namespace harbolinth {

SourceIncludeLogger::SourceIncludeLogger(std::optional<std::string> source,
                                         std::shared_ptr<Logger> inner)
    : Logger(LogLevel::Trace), source_(std::move(source)), inner_(std::move(inner)) {}

std::string_view SourceIncludeLogger::Format(LogLevel level, std::string_view source,
                                             std::string_view text) {
    return inner_->Format(level, source, text);
}

bool SourceIncludeLogger::AcceptsSource(std::string_view source) {
    if (!source_) return true;
    // With name "db", only "db" passes, and then only if the inner sink accepts it; with no name
    // the inner sink is not asked.
    return source == *source_ && inner_->AcceptsSource(source);
}

}  // namespace harbolinth
