#pragma once

#include <string>
#include <string_view>

namespace harbolinth {

// A name read from a mailbox Subject, made fit to be one local file name: anyone can mail
// the account, so the name must never reach outside the folder it is saved in. "/", the
// zero byte and control characters become "_", "." and ".." become "_" and "__", an
// empty name becomes "_", and the name is cut to 255 bytes on a UTF-8 character boundary.
std::u16string SafeFileName(std::u16string_view name);
bool IsSafeFileName(std::u16string_view name);

}  // namespace harbolinth
