#pragma once

// RFC 1939 section 7 (UIDL: "msg unique-id", the id being 1 to 70 characters 0x21-0x7E)
// and section 5 (LIST scan listings: "msg octets").

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace harbolinth {

// UIDL to message number.
using UidlMap = std::map<std::string, int32_t>;
// Message number to size in octets.
using SizeMap = std::map<int32_t, int64_t>;

// The lines of the UIDL and LIST listings. A line is accepted as: optional blanks, a
// decimal message number from 1 to 2^31-1, at least one blank, then the second field;
// anything after the second field is ignored. Lines that do not have this shape (the
// status line, the final ".", a number of 0, a missing id) are skipped.
class Pop3Listing {
public:
    // The id is the run of bytes above 0x20 (other than 0x7F) that follows the number; it
    // must not be empty. Such an id goes into the index file unchanged.
    static bool ParseUidlLine(std::string_view line, int32_t& number, std::string& uid);
    // The size is a decimal number of at most 18 digits.
    static bool ParseListLine(std::string_view line, int32_t& number, int64_t& size);

    // The entries of a complete multi-line reply; an id listed twice keeps its first number.
    static UidlMap ParseUidls(std::string_view reply);
    // A number listed twice keeps its first size.
    static SizeMap ParseSizes(std::string_view reply);
};

}  // namespace harbolinth
