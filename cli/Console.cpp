/*
 * Serialises all writes behind one mutex, so ordinary lines and error lines first erase any
 * progress line drawn in place. The progress line is drawn only when the output is a terminal.
 * ClearProgressLocked expects its caller to hold the mutex already.
 */
#include "cli/Console.h"

namespace harbolinth {

namespace {

// Back to the start of the line, then erase to its end.
constexpr const char* kEraseLine = "\r\x1b[K";

// Flushes after every line, so output and error text appear in the order written even when both
// streams share one terminal.
void WriteLine(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

Console::Console(std::FILE* output, std::FILE* errors, bool outputIsTerminal)
    : output_(output), errors_(errors), outputIsTerminal_(outputIsTerminal) {}

void Console::Print(std::string_view line) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    WriteLine(output_, line);
}

void Console::PrintError(std::string_view line) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    WriteLine(errors_, line);
}

void Console::ShowProgress(std::string_view line) {
    if (!outputIsTerminal_) return;
    std::lock_guard lock(mutex_);
    std::fputs(kEraseLine, output_);
    std::fwrite(line.data(), 1, line.size(), output_);
    std::fflush(output_);
    progressShown_ = true;
}

void Console::ClearProgress() {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
}

void Console::ClearProgressLocked() {
    if (!progressShown_) return;
    std::fputs(kEraseLine, output_);
    std::fflush(output_);
    progressShown_ = false;
}

}  // namespace harbolinth
