/*
 * Builds one reply from bytes fed in pieces of any size. Feed copies text up to each line end into
 * text_ and hands each finished line to TakeLine, which checks the line's code and decides whether
 * the reply has ended.
 */
#include "mail/smtp/SmtpResponse.h"

#include <algorithm>
#include <cctype>

namespace harbolinth {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

size_t SmtpResponse::Feed(std::string_view data) {
    size_t taken = 0;
    while (status_ == Status::Incomplete && taken < data.size()) {
        const size_t newline = data.find('\n', taken);
        const size_t end = newline == std::string_view::npos ? data.size() : newline + 1;
        // Room falls to zero as text_ reaches kMaxSize, so a longer line is cut and the check
        // below marks the reply Malformed.
        const size_t room = kMaxSize - text_.size();
        const size_t piece = std::min(end - taken, room);
        text_.append(data.substr(taken, piece));
        taken += piece;
        if (taken == end && newline != std::string_view::npos) {
            // The line is read from text_ because its start may have come in an earlier Feed; the
            // minus one drops the newline.
            std::string_view line(text_.data() + lineStart_, text_.size() - lineStart_ - 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            TakeLine(line);
            lineStart_ = text_.size();
        }
        if (status_ == Status::Incomplete && text_.size() >= kMaxSize) status_ = Status::Malformed;
    }
    return taken;
}

void SmtpResponse::TakeLine(std::string_view line) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) {
        status_ = Status::Malformed;
        return;
    }
    // "250-SIZE" gives 250; the first line sets code_, and every later line must repeat it.
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (lines_.empty()) {
        code_ = code;
    } else if (code != code_) {
        // A line of another code is the sign of a conversation out of step.
        status_ = Status::Malformed;
        return;
    }
    lines_.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    // Only a hyphen continues the reply; a space, any other character or nothing after the code
    // ends it.
    if (line.size() > 3 && line[3] == '-') return;
    status_ = Status::Complete;
}

bool SmtpResponse::HasExtension(std::string_view keyword) const {
    // Starting at index 1 skips the first line. "SIZE 35882577" matches "size", but "SIZEX" does
    // not.
    for (size_t i = 1; i < lines_.size(); ++i) {
        const std::string& line = lines_[i];
        if (line.size() < keyword.size()) continue;
        if (line.size() > keyword.size() && line[keyword.size()] != ' ') continue;
        if (std::equal(keyword.begin(), keyword.end(), line.begin(),
                       [](char a, char b) { return Lower(a) == Lower(b); })) {
            return true;
        }
    }
    return false;
}

void SmtpResponse::Clear() {
    text_.clear();
    lineStart_ = 0;
    lines_.clear();
    code_ = 0;
    status_ = Status::Incomplete;
}

}  // namespace harbolinth
