/*
 * Reads a part mail's Subject into its name, part count, part index and mode, and composes such a
 * Subject from them. The count is also kept as written, so that a file's prefix matches the
 * Subjects it was read from.
 */
#include "mailstore/PartSubject.h"

#include <limits>
#include <vector>

namespace harbolinth {
namespace {

// Skips spaces and tabs, takes one sign, then reads digits up to the first non-digit: " 12ab"
// gives 12 and "x" gives 0. The value is capped at the 32-bit maximum before the sign is applied,
// so a very long negative number gives minus that maximum.
int32_t LeadingNumber(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > std::numeric_limits<int32_t>::max()) {
            value = std::numeric_limits<int32_t>::max();
            break;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

PartSubject PartSubject::Parse(std::string_view subject) {
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    // Stops after four tokens, and nothing past the fourth is read. An empty Subject yields no
    // token; "a//3/1/2" yields a, 3, 1 and 2, because empty tokens are dropped.
    while (pos <= subject.size() && tokens.size() < 4) {
        size_t slash = subject.find('/', pos);
        if (slash == std::string_view::npos) slash = subject.size();
        if (slash > pos) tokens.push_back(subject.substr(pos, slash - pos));
        pos = slash + 1;
    }
    PartSubject part;
    if (tokens.size() > 0) part.name.assign(tokens[0]);
    if (tokens.size() > 1) {
        part.countText.assign(tokens[1]);
        part.partCount = LeadingNumber(tokens[1]);
    }
    if (tokens.size() > 2) part.partIndex = LeadingNumber(tokens[2]);
    if (tokens.size() > 3) part.mode = LeadingNumber(tokens[3]);
    return part;
}

std::string PartSubject::Prefix() const {
    // "report/03/2/1" gives "report/03/": the count text is kept as written rather than rebuilt
    // from the parsed 3.
    return partCount > 0 ? name + "/" + countText + "/" : name;
}

std::string PartSubject::Compose(std::string_view name, int32_t count, int32_t index, int32_t mode) {
    return std::string(name) + "/" + std::to_string(count) + "/" + std::to_string(index) + "/" +
           std::to_string(mode);
}

}  // namespace harbolinth
