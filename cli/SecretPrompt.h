#pragma once

#include <string>
#include <string_view>

namespace harbolinth {

// Asks for a password on the controlling terminal (/dev/tty, so that redirected standard
// streams never carry it), with echo off. The terminal's settings come back on every path
// out: the answer, end of input, and the signals that end the program (Ctrl+C, hang-up,
// SIGTERM, SIGQUIT), whose handlers restore them before the signal takes its usual effect.
class SecretPrompt {
public:
    // False when the process has no terminal, or the input ended before a line came.
    static bool Ask(std::string_view prompt, std::string& secret);
};

}  // namespace harbolinth
