#pragma once

// RFC 5322 section 3.4 (address lists), with the obsolete forms of section 4.4 read leniently.

#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// The addresses of a From (or To) field value, without display names, comments or group
// names: "Zhang San <zs@example.org>, (note) ls@example.org" gives "zs@example.org" and
// "ls@example.org". Quoted strings and comments may hold "<", ">" and "," without
// effect; a mailbox with several angle brackets counts its last one. Blanks and line
// breaks inside an address are dropped; letter case is kept.
class MailAddressList {
public:
    static std::vector<std::string> Parse(std::string_view field);

    // The addresses joined by ", ": the sender of a mail as the index keeps it.
    static std::string Join(const std::vector<std::string>& addresses);

    // Compares two addresses as mail providers do: without regard to ASCII letter case.
    static bool SameAddress(std::string_view a, std::string_view b);
};

}  // namespace harbolinth
