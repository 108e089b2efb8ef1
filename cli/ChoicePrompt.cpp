/*
 * Puts a numbered menu on /dev/tty and reads the answer from it, so the question reaches the
 * person even when standard output is redirected. OpenTerminal gives a FILE that closes itself.
 * Trimmed and ChoiceOf turn the raw line into an index, and Ask repeats the menu until an answer
 * matches or input ends.
 */
#include "cli/ChoicePrompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace harbolinth {

namespace {

constexpr size_t kLongestAnswer = 256;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenTerminal() {
    // O_NOCTTY keeps this open from making /dev/tty the process's controlling terminal.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "r+");
    // If fdopen fails the descriptor is closed here; otherwise the FILE owns it and FileCloser
    // closes both.
    if (!file) ::close(fd);
    return File(file);
}

std::string Trimmed(std::string text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

int ChoiceOf(const std::string& answer, const std::vector<std::string>& choices) {
    for (size_t i = 0; i < choices.size(); ++i) {
        // "2" or the exact words of the second choice both give index 1; anything else gives -1.
        if (answer == std::to_string(i + 1) || answer == choices[i]) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

bool ChoicePrompt::CanAsk() {
    if (::isatty(STDIN_FILENO) != 1) return false;
    const File terminal = OpenTerminal();
    return terminal && ::isatty(::fileno(terminal.get())) == 1;
}

int ChoicePrompt::Ask(std::string_view question, const std::vector<std::string>& choices) {
    const File terminal = OpenTerminal();
    if (!terminal) return -1;
    std::string menu(question);
    menu += '\n';
    for (size_t i = 0; i < choices.size(); ++i) {
        menu += "  " + std::to_string(i + 1) + " " + choices[i];
    }
    menu += "\n请选择（1-" + std::to_string(choices.size()) + "）：";
    for (;;) {
        std::fputs(menu.c_str(), terminal.get());
        std::fflush(terminal.get());
        char line[kLongestAnswer];
        // End of input or a read error gives -1; a line that matches no choice goes round the loop
        // and shows the menu again.
        if (!std::fgets(line, sizeof line, terminal.get())) return -1;
        const int chosen = ChoiceOf(Trimmed(line), choices);
        if (chosen >= 0) return chosen;
    }
}

}  // namespace harbolinth
