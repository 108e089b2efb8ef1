/*
 * Writes CR LF-ended lines to a file opened on the first Write, and restarts the file empty once
 * the line count passes the limit.
 */
#include "infra/log/FileLogger.h"

namespace harbolinth {

FileLogger::FileLogger(std::string path, LogLevel threshold, bool append, uint32_t lineLimit)
    : Logger(threshold, true), path_(std::move(path)), append_(append), lineLimit_(lineLimit) {}

bool FileLogger::Open(const char* mode) {
    file_.reset(std::fopen(path_.c_str(), mode));
    // failed_ is never cleared, so every later Write returns at once.
    if (!file_) failed_ = true;
    return !failed_;
}

void FileLogger::Write(std::string_view line) {
    if (failed_) return;
    if (!file_ && !Open(append_ ? "ab" : "wb")) return;
    if (++lineCount_ > lineLimit_) {
        file_.reset();
        if (!Open("wb")) return;
        lineCount_ = 1;
    }
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fwrite("\r\n", 1, 2, file_.get());
}

void FileLogger::Flush() {
    if (file_) std::fflush(file_.get());
}

}  // namespace harbolinth
