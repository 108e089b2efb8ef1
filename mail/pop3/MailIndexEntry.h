#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mail/mime/StoredFileFacts.h"

namespace harbolinth {

// One mail of the mailbox as the index knows it, in plain form: what a refresh reads from
// the headers and what the index file holds. The index keeps it packed (see MailRecord).
struct MailIndexEntry {
    // The message number of the current POP3 session; valid until the server renumbers
    // (the next QUIT). Refreshed at every refresh, never saved; 0 for an entry only loaded
    // from the index file.
    int32_t number = 0;
    // The size as LIST gives it (the message with CR LF line ends, before byte-stuffing).
    int64_t size = 0;
    // The Subject header, RFC 2047 words decoded, as UTF-8.
    std::string name;
    // The text of the Date header as the server returned it.
    std::string date;
    // The addresses of the From header (display names left out; several joined by ", "),
    // empty for a mail without one. None while unknown: an entry from an index file
    // written before senders were kept; the next refresh reads it.
    std::optional<std::string> sender = std::nullopt;
    // What a part mail of this version says about its attachment and its file; empty for
    // every other mail.
    StoredFileFacts file = {};

    friend bool operator==(const MailIndexEntry&, const MailIndexEntry&) = default;
};

}  // namespace harbolinth
