#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace harbolinth {

// Where the program talks to its user: results on the output stream, failures and notices
// on the error stream, and, when the output is a terminal, one progress line that is
// redrawn in place. Safe to use from several threads (the job threads report progress).
class Console {
public:
    // The streams are not owned. outputIsTerminal decides whether progress lines are drawn.
    Console(std::FILE* output, std::FILE* errors, bool outputIsTerminal);

    bool OutputIsTerminal() const { return outputIsTerminal_; }

    // One line (the line break is added) on the output stream.
    void Print(std::string_view line);
    // One line on the error stream.
    void PrintError(std::string_view line);
    // Replaces the progress line; does nothing unless the output is a terminal.
    void ShowProgress(std::string_view line);
    // Removes the progress line, if one is shown.
    void ClearProgress();

private:
    void ClearProgressLocked();

    std::mutex mutex_;
    std::FILE* output_;
    std::FILE* errors_;
    bool outputIsTerminal_;
    bool progressShown_ = false;
};

}  // namespace harbolinth
