#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "mail/mime/MailLineReader.h"

namespace harbolinth {

// Cuts mail text that arrives in pieces of any size (a reply still coming off the network)
// into the pieces MailLineReader makes of a file, alike in every respect: bounded memory,
// a line longer than the buffer in several pieces, the line feed and a carriage return
// before it dropped.
class MailLineSplitter {
public:
    // Gets each piece, valid during the call; false ends the splitting.
    using Handler = std::function<bool(const MailLineReader::Piece& piece)>;

    explicit MailLineSplitter(size_t bufferSize = MailLineReader::kBufferSize);

    // Hands handler every piece the bytes complete. False once handler has said false.
    bool Feed(std::string_view bytes, const Handler& handler);
    // The end of the text: a last line without a line feed is handed on.
    bool Finish(const Handler& handler);
    // Forgets what was fed; the next byte starts a line.
    void Reset();

private:
    bool Emit(bool lineEnd, const Handler& handler);

    std::vector<char> buffer_;
    size_t used_ = 0;
    bool atLineStart_ = true;
    bool stopped_ = false;
};

}  // namespace harbolinth
