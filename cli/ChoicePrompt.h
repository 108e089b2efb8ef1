#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// Asks a question with a few numbered choices on the controlling terminal (/dev/tty), the
// way a dialog with buttons would, and reads the answer: the choice's number or its words.
// An answer that is neither is asked again.
class ChoicePrompt {
public:
    // Whether there is somebody to ask: standard input and the controlling terminal are both
    // a terminal (a script's run, or one with its input redirected, is not asked).
    static bool CanAsk();

    // The index of the chosen one, or -1 when there is no terminal or its input ended.
    static int Ask(std::string_view question, const std::vector<std::string>& choices);
};

}  // namespace harbolinth
