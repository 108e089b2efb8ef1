#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "infra/log/LogMgr.h"
#include "infra/log/StandardStreamCapture.h"

namespace harbolinth {
namespace {

class KeepingLogger : public Logger {
public:
    KeepingLogger() : Logger(LogLevel::Trace) {}
    std::string_view Format(LogLevel, std::string_view source, std::string_view text) override {
        formatted_ = std::string(source) + "|" + std::string(text);
        return formatted_;
    }
    void Write(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;

private:
    std::string formatted_;
};

// Identifies an open descriptor by the file it reaches.
std::pair<dev_t, ino_t> FileOf(int fd) {
    struct stat status {};
    ::fstat(fd, &status);
    return {status.st_dev, status.st_ino};
}

// What stdio, a bare write(2) and both streams print while the capture runs is logged line
// by line (the last one even unfinished), and nothing of it reaches the streams; afterwards
// the streams are where they were.
TEST(StandardStreamCaptureTest, LogsWhatBothStreamsCarryAndPutsThemBack) {
    const auto outputBefore = FileOf(STDOUT_FILENO);
    const auto errorsBefore = FileOf(STDERR_FILENO);
    auto sink = std::make_shared<KeepingLogger>();
    LogMgr::Instance().Attach(sink);
    {
        StandardStreamCapture capture;
        ASSERT_EQ(capture.Start("console", LogLevel::Info), 0);
        std::printf("connect failed: %d\n", 10061);
        std::fprintf(stderr, "ERROR: can't resolve hostname: %s\r\n", "nowhere.test");
        const std::string raw = "written bare, 100% as is\n";
        ASSERT_EQ(::write(STDOUT_FILENO, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
        std::printf("no line end");
        capture.Stop();
    }
    LogMgr::Instance().Detach(sink);
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"console|connect failed: 10061",
                                                     "console|ERROR: can't resolve hostname: nowhere.test",
                                                     "console|written bare, 100% as is",
                                                     "console|no line end"}));
    EXPECT_EQ(FileOf(STDOUT_FILENO), outputBefore);
    EXPECT_EQ(FileOf(STDERR_FILENO), errorsBefore);
}

}  // namespace
}  // namespace harbolinth
