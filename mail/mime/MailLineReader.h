#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

namespace harbolinth {

// Reads a mail file as lines in bounded memory. A line longer than the buffer arrives as
// several pieces; only the first has lineStart set and only the last has lineEnd set, so a
// line of any length costs no more than the buffer. The line feed is not part of a piece,
// and a carriage return just before it is dropped as well (CR LF and LF lines read alike).
// A piece that starts a line holds the whole line or a full buffer, so tests on the start
// of a line always see enough of it.
class MailLineReader {
public:
    struct Piece {
        std::string_view text;
        bool lineStart = true;
        bool lineEnd = true;
    };

    static constexpr size_t kBufferSize = 64 * 1024;

    // The file stays owned by the caller and must outlive the reader.
    explicit MailLineReader(std::FILE* file, size_t bufferSize = kBufferSize);
    // A reader fed by Feed instead of a file: the text as it arrives from elsewhere.
    explicit MailLineReader(size_t bufferSize = kBufferSize);

    // Fed readers only: takes as much of data as the buffer has room for and returns how
    // much that was; at least one byte once Next has returned false.
    size_t Feed(std::string_view data);
    // Fed readers only: no more text comes, so Next gives the last line even without its
    // line feed.
    void EndOfInput() { exhausted_ = true; }

    // The next piece, valid until the next call; false at the end of the file or after a
    // read error, and for a fed reader when the next piece needs more text.
    bool Next(Piece& piece);
    bool Failed() const { return failed_; }

private:
    void Fill();
    void Compact();
    Piece Take(size_t length, size_t consumed, bool lineEnd);

    std::FILE* file_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atLineStart_ = true;
    bool exhausted_ = false;
    bool failed_ = false;
};

}  // namespace harbolinth
