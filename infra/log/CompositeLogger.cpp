/*
 * Remembers one line in Format and replays it in Write to the child sinks through the manager's
 * own dispatch, so each child applies its own threshold, source test and format.
 */
#include "infra/log/CompositeLogger.h"

#include "infra/log/LogMgr.h"

namespace harbolinth {

// Trace lets every level reach the composite; the children do the filtering.
CompositeLogger::CompositeLogger() : Logger(LogLevel::Trace, true) {}

void CompositeLogger::Add(std::shared_ptr<Logger> child) {
    children_.push_back(std::move(child));
}

std::string_view CompositeLogger::Format(LogLevel level, std::string_view source,
                                         std::string_view text) {
    level_ = level;
    source_.assign(source);
    text_.assign(text);
    remembered_ = true;
    return "dummy";
}

bool CompositeLogger::AcceptsSource(std::string_view source) {
    for (const auto& child : children_) {
        if (child->AcceptsSource(source)) return true;
    }
    return false;
}

void CompositeLogger::Write(std::string_view) {
    // Without a fresh Format, a repeated Write sends nothing.
    if (!remembered_) return;
    LogMgr::DispatchTo(children_, level_, source_, text_);
    remembered_ = false;
    source_.clear();
    text_.clear();
}

}  // namespace harbolinth
