#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "infra/log/Logger.h"

namespace harbolinth {

// Writes lines to a file, flushing after each. After lineLimit lines the file is started
// afresh (truncated), so a long run keeps at most lineLimit lines. A file that cannot be
// opened disables the sink for good rather than retrying on every line.
class FileLogger : public Logger {
public:
    FileLogger(std::string path, LogLevel threshold, bool append, uint32_t lineLimit);
    void Write(std::string_view line) override;
    void Flush() override;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool Open(const char* mode);

    std::string path_;
    bool append_;
    uint32_t lineLimit_;
    uint32_t lineCount_ = 0;
    bool failed_ = false;
    std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace harbolinth
