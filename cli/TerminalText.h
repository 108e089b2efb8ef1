#pragma once

#include <string>
#include <string_view>

namespace harbolinth {

// Text from mail (names, senders) made safe to print on a terminal: anyone can mail the
// account, and a control sequence in a name could rewrite the screen, or a bidirectional
// override make "txt.exe" read as "exe.txt". C0 controls, DEL and C1 controls become
// "\x1b"-style escapes, the bidirectional embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069) "\u202e"-style ones; bytes that are not UTF-8 are escaped as
// "\xHH" each. Everything else, Chinese included, is kept. Only what is shown changes.
class TerminalText {
public:
    static std::string Escape(std::string_view utf8);
};

}  // namespace harbolinth
