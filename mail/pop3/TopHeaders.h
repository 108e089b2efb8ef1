#pragma once

// RFC 5322 section 2.2 (header fields, unfolding), RFC 1939 section 7 (TOP).

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/pop3/MailIndexEntry.h"

namespace harbolinth {

// The Subject, Date and From fields of a mail's header, and the fields a part mail carries
// about its file, from the reply to "TOP n 0".
//
// A field begins at a line whose name before the colon is "Subject", "Date" or "From" in any
// letter case; lines that begin with a blank continue it and are joined to it with their
// line breaks removed (a long subject written as several encoded words spans several
// lines). The first field of each name with a non-empty value counts, so an empty Subject
// lets a later one supply the subject. The header ends at the first empty line.
struct TopHeaders {
    std::string subject;  // unfolded and trimmed, not decoded
    std::string date;     // unfolded and trimmed
    std::string from;     // unfolded and trimmed, display names and all
    // The X-Harbolinth- fields of a part mail (see StoredFileFacts); malformed ones are
    // left out.
    StoredFileFacts file;

    static TopHeaders Parse(std::string_view reply);

    // The index entry for these headers: the subject decoded (RFC 2047, into UTF-8), the
    // sender as the From field's addresses alone (see MailAddressList), and the texts made
    // safe for the index file (see IndexText).
    MailIndexEntry ToEntry(int32_t number, int64_t size) const;

    // A text as the index file can keep it: NUL bytes dropped, CR and LF turned into
    // spaces, blanks trimmed at both ends (the file's reader trims them).
    static std::string IndexText(std::string_view text);
};

}  // namespace harbolinth
