#pragma once

#include <cstdint>
#include <string_view>

namespace harbolinth {

// Reads the Date text of a stored mail into a FILETIME (UTC), 0 when it cannot be read.
// Forms read: "Tue, 08 Dec 2026 14:08:30 +0800" (RFC 5322), two-digit years, and the
// Chinese month names (一月 ... 十二月) that the Windows version wrote, also in GB18030 bytes.
// The time is taken as local time of this machine: the zone text is not applied (the
// program's own mails carry the local offset of the machine that sent them). "PM" adds 12
// hours; "GMT" is accepted as a zone.
uint64_t ParseMailDate(std::string_view text);

}  // namespace harbolinth
