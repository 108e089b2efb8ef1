/*
 * Rebuilds reader-style pieces from bytes that arrive in chunks of any size. Feed copies bytes
 * into a fixed buffer until a line feed or a full buffer, then calls Emit, which hands the handler
 * a view of the buffer and empties it. Once the handler refuses a piece, stopped_ blocks every
 * later Feed and Finish until Reset.
 */
#include "mail/mime/MailLineSplitter.h"

#include <algorithm>
#include <cstring>

namespace harbolinth {

MailLineSplitter::MailLineSplitter(size_t bufferSize) : buffer_(bufferSize < 2 ? 2 : bufferSize) {}

bool MailLineSplitter::Feed(std::string_view bytes, const Handler& handler) {
    while (!stopped_ && !bytes.empty()) {
        // The search covers only as many bytes as fit. A line feed further on is found on a later
        // pass.
        const size_t take = std::min(buffer_.size() - used_, bytes.size());
        const auto* feed = static_cast<const char*>(std::memchr(bytes.data(), '\n', take));
        const size_t length = feed != nullptr ? static_cast<size_t>(feed - bytes.data()) : take;
        std::memcpy(buffer_.data() + used_, bytes.data(), length);
        used_ += length;
        // With a buffer of 4, "abcdefg\n" gives "abcd" (full, no line end); the next pass finds
        // the feed after "efg", and the feed is consumed but not copied.
        bytes.remove_prefix(feed != nullptr ? length + 1 : length);
        // A full buffer goes on as a piece of a longer line, as the reader hands it on.
        if (feed != nullptr) Emit(true, handler);
        else if (used_ == buffer_.size()) Emit(false, handler);
    }
    return !stopped_;
}

bool MailLineSplitter::Finish(const Handler& handler) {
    // Text that ends in a line feed leaves used_ at 0, so no extra empty line is emitted.
    if (!stopped_ && used_ > 0) Emit(true, handler);
    return !stopped_;
}

void MailLineSplitter::Reset() {
    used_ = 0;
    atLineStart_ = true;
    stopped_ = false;
}

bool MailLineSplitter::Emit(bool lineEnd, const Handler& handler) {
    std::string_view text(buffer_.data(), used_);
    if (lineEnd && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    const MailLineReader::Piece piece{text, atLineStart_, lineEnd};
    atLineStart_ = lineEnd;
    // Clearing used_ does not touch the bytes, so the view stays valid during the handler call.
    used_ = 0;
    if (!handler(piece)) stopped_ = true;
    return !stopped_;
}

}  // namespace harbolinth
