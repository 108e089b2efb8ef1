#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "netsvc/core/ProgramVersion.h"

namespace harbolinth {

// What the product web server publishes about the newest release:
//   <patch>
//     <version>1.2.3.4</version>
//     <location>/client/release/1.2.3.4.html</location>
//     <description>修复了……</description>
//   </patch>
// The root's name is compared without regard to case. The body arrives over the network and
// is read as untrusted: its size is capped, it is parsed by the project's XML reader (no
// document types, no entities beyond the five predefined ones, nesting limited), and its
// texts come out as UTF-8 (a body that is not UTF-8 is read as GB18030, as the Windows
// version's server wrote it).
struct UpdateDescription {
    // Larger bodies are refused whole rather than read in part.
    static constexpr std::size_t kMaxBytes = 64 * 1024;

    ProgramVersion version;
    // The release page: an absolute https address, or a path on the server that published the
    // description. Checked by the one who opens it.
    std::string location;
    // Shown to the user as plain text.
    std::string description;

    // Null when the body is larger than kMaxBytes, is not a well-formed document, its root is
    // not "patch", one of the three children is missing or empty, or the version is not a
    // version. whyNot (optional) receives a short English reason for the log.
    static std::optional<UpdateDescription> Parse(std::string_view body,
                                                  std::string* whyNot = nullptr);
};

}  // namespace harbolinth
