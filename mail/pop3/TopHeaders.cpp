/*
 * Collects a mail's Subject, Date, From and X-Harbolinth- fields from a TOP reply. Parse walks the
 * data lines through Pop3Response::ForEachLine, and StartOfField classifies each line that begins
 * a field. Continuation lines are appended to the pending value, which the finish step commits
 * when the next field starts and once more after the last line. ToEntry then turns the collected
 * texts into an index entry, each passed through IndexText.
 */
#include "mail/pop3/TopHeaders.h"

#include <strings.h>

#include "mail/mime/MailAddressList.h"
#include "mail/mime/MimeDecoder.h"
#include "mail/pop3/Pop3Response.h"

namespace harbolinth {
namespace {

enum class Field { None, Subject, Date, From, File };

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The field a line starts, with its name and value; None for other fields and for lines
// without a colon.
Field StartOfField(std::string_view line, std::string_view& name, std::string_view& value) {
    // Only the first colon splits, so "Subject: a: b" gives the value " a: b", which is trimmed
    // when it is committed.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Field::None;
    name = line.substr(0, colon);
    // RFC 5322 4.5.1: the obsolete syntax allows blanks before the colon.
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    value = line.substr(colon + 1);
    auto is = [&](const char* wanted) {
        return name.size() == std::char_traits<char>::length(wanted) &&
               ::strncasecmp(name.data(), wanted, name.size()) == 0;
    };
    if (is("Subject")) return Field::Subject;
    if (is("Date")) return Field::Date;
    if (is("From")) return Field::From;
    // The name must be longer than the 13-character prefix, so a bare "X-Harbolinth-" is not a
    // file field.
    if (name.size() > 13 && ::strncasecmp(name.data(), "X-Harbolinth-", 13) == 0) return Field::File;
    return Field::None;
}

}  // namespace

TopHeaders TopHeaders::Parse(std::string_view reply) {
    TopHeaders headers;
    Field current = Field::None;
    std::string_view fieldName;
    std::string value;
    bool ended = false;
    auto finish = [&] {
        // File fields go to file.Take each time one ends, together with their name; only the three
        // named fields keep the first non-empty value.
        if (current == Field::File) {
            headers.file.Take(fieldName, Trim(value));
            current = Field::None;
            value.clear();
            return;
        }
        // When current is None this points at from, but nothing is written through it, because the
        // next line checks current first.
        std::string* target = current == Field::Subject ? &headers.subject
                              : current == Field::Date  ? &headers.date
                                                        : &headers.from;
        if (current != Field::None && target->empty()) *target = Trim(value);
        current = Field::None;
        value.clear();
    };
    Pop3Response::ForEachLine(reply, [&](std::string_view line) {
        if (ended) return;
        if (line.empty()) {
            ended = true;
            return;
        }
        if (IsBlank(line.front())) {
            // The line keeps its leading blank, so "Subject: =?a?=" followed by " =?b?=" unfolds
            // to "=?a?= =?b?=" after trimming. Continuations of an ignored field are dropped.
            if (current != Field::None) value += line;
            return;
        }
        finish();
        std::string_view start;
        current = StartOfField(line, fieldName, start);
        value = start;
    });
    finish();
    return headers;
}

MailIndexEntry TopHeaders::ToEntry(int32_t number, int64_t size) const {
    MailIndexEntry entry;
    entry.number = number;
    entry.size = size;
    entry.name = IndexText(MimeDecoder::DecodeHeader(subject));
    entry.date = IndexText(date);
    entry.sender = IndexText(MailAddressList::Join(MailAddressList::Parse(from)));
    entry.file = file;
    return entry;
}

std::string TopHeaders::IndexText(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (char c : text) {
        if (c == '\0') continue;
        safe.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
    return std::string(Trim(safe));
}

}  // namespace harbolinth
