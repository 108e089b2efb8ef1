/*
 * Reads lines from a fixed buffer that holds an unread window, begin_ to end_. Next looks for a
 * line feed in that window. If there is none, it hands back the rest at the end of input, or the
 * whole buffer when the buffer is full; otherwise it refills. Take moves begin_ forward and
 * records whether the next piece starts a line. Compact moves the unread bytes to the front before
 * each Fill or Feed, so the freed space is used again.
 */
#include "mail/mime/MailLineReader.h"

#include <algorithm>
#include <cstring>

namespace harbolinth {

MailLineReader::MailLineReader(std::FILE* file, size_t bufferSize)
    : file_(file), buffer_(bufferSize < 2 ? 2 : bufferSize) {}

MailLineReader::MailLineReader(size_t bufferSize) : MailLineReader(nullptr, bufferSize) {}

size_t MailLineReader::Feed(std::string_view data) {
    Compact();
    // A fed reader's Next returns false only while the window is smaller than the buffer. After
    // Compact there is then at least one free byte, so taken is at least 1.
    const size_t taken = std::min(data.size(), buffer_.size() - end_);
    std::memcpy(buffer_.data() + end_, data.data(), taken);
    end_ += taken;
    return taken;
}

bool MailLineReader::Next(Piece& piece) {
    for (;;) {
        const size_t available = end_ - begin_;
        const char* start = buffer_.data() + begin_;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
        if (feed != nullptr) {
            const auto length = static_cast<size_t>(feed - start);
            // One more byte than the piece is consumed, so the line feed is skipped.
            piece = Take(length, length + 1, true);
            return true;
        }
        if (exhausted_) {
            if (available == 0) return false;
            piece = Take(available, available, true);
            return true;
        }
        // With a buffer of 4, "abcdef\n" comes out as "abcd" (lineEnd false) and then "ef"
        // (lineStart false).
        if (available == buffer_.size()) {
            piece = Take(available, available, false);
            return true;
        }
        if (file_ == nullptr) return false;
        Fill();
    }
}

MailLineReader::Piece MailLineReader::Take(size_t length, size_t consumed, bool lineEnd) {
    std::string_view text(buffer_.data() + begin_, length);
    // A carriage return is removed only before a line end. A full-buffer piece that ends in CR
    // keeps it.
    if (lineEnd && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    Piece piece{text, atLineStart_, lineEnd};
    begin_ += consumed;
    atLineStart_ = lineEnd;
    return piece;
}

void MailLineReader::Compact() {
    if (begin_ == 0) return;
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
}

void MailLineReader::Fill() {
    Compact();
    const size_t read = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += read;
    if (read > 0) return;
    exhausted_ = true;
    // A zero-byte read ends the input; ferror tells a read error apart from the end of the file.
    failed_ = std::ferror(file_) != 0;
}

}  // namespace harbolinth
