#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// One SMTP reply (RFC 5321 4.2): lines of a three-digit code, "-" and text, ended by a line
// of the same code followed by a space (or by nothing). Fed with bytes as they arrive; knows
// nothing of sockets, so a reply may be handed over in pieces of any size.
//
// Lines end with "\r\n"; a bare "\n" is taken as a line end too. A reply that is not
// well-formed (a line without three digits in front, lines with different codes, or more
// than kMaxSize bytes without an end) is Malformed and takes no further bytes.
class SmtpResponse {
public:
    // Far above anything a real server sends (RFC 5321 lines are at most 512 bytes), and
    // the bound on what a misbehaving server can make us keep.
    static constexpr size_t kMaxSize = 64 * 1024;

    enum class Status { Incomplete, Complete, Malformed };

    // Takes bytes from the front of data until the reply is complete or malformed, and
    // returns how many it took. Bytes after the end of the reply are not taken: they belong
    // to whatever the server says next.
    size_t Feed(std::string_view data);

    Status GetStatus() const { return status_; }
    bool IsComplete() const { return status_ == Status::Complete; }
    bool IsMalformed() const { return status_ == Status::Malformed; }

    // The three-digit code of the first line; 0 before it was read and when it has none.
    int Code() const { return code_; }
    // The text of every line after the code and its separator, without the line end.
    const std::vector<std::string>& Lines() const { return lines_; }
    // The reply as received, line ends included (the unfinished line of an incomplete one).
    const std::string& Text() const { return text_; }

    // For the reply to EHLO (RFC 5321 4.1.1.1): true when a line after the first begins
    // with the keyword (any case) followed by a space or the end of the line.
    bool HasExtension(std::string_view keyword) const;

    void Clear();

private:
    void TakeLine(std::string_view line);

    std::string text_;
    size_t lineStart_ = 0;
    std::vector<std::string> lines_;
    int code_ = 0;
    Status status_ = Status::Incomplete;
};

}  // namespace harbolinth
