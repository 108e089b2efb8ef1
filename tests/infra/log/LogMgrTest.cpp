/*
 * Tests the log manager and its sinks: each test builds its own LogMgr, attaches a sink, writes
 * through the manager and inspects what the sink got. RecordingLogger keeps each line it is given
 * in memory, so a test can count lines and match their format; filter and composite sinks are
 * wrapped around it to check which lines pass. The FileLogger tests write into a folder of their
 * own under the system temporary directory and read the file back whole.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "infra/log/CompositeLogger.h"
#include "infra/log/FileLogger.h"
#include "infra/log/LogMgr.h"
#include "infra/log/SourceExcludeLogger.h"
#include "infra/log/SourceIncludeLogger.h"

namespace harbolinth {
namespace {

// Keeps every line it is given.
class RecordingLogger : public Logger {
public:
    // The threshold goes to Logger; as the first test shows, a line below it is not written even
    // when the manager lets it through.
    explicit RecordingLogger(LogLevel threshold = LogLevel::Trace) : Logger(threshold) {}
    void Write(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// Binary mode keeps the "\r\n" line ends as written, which the file tests compare against.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(LogMgrTest, ThresholdsOfManagerAndSinksDecideWhatIsWritten) {
    struct Case {
        LogLevel manager;
        LogLevel sink;
        LogLevel line;
        bool written;
    };
    // Each case gives the manager's threshold, the sink's threshold, the line's level and whether
    // the line reaches the sink. A line is written only when it passes both: with manager Trace,
    // sink Error and a Warn line, Warn falls below Error and nothing is written; a manager at None
    // drops even Fatal.
    const Case cases[] = {
        {LogLevel::Trace, LogLevel::Info, LogLevel::Warn, true},
        {LogLevel::Trace, LogLevel::Error, LogLevel::Warn, false},
        {LogLevel::Trace, LogLevel::Trace, LogLevel::Trace, true},
        {LogLevel::Error, LogLevel::Trace, LogLevel::Warn, false},
        {LogLevel::None, LogLevel::Trace, LogLevel::Fatal, false},
    };
    for (const auto& c : cases) {
        // A fresh manager per case, so a sink from an earlier case never receives this case's
        // line.
        LogMgr manager;
        manager.SetThreshold(c.manager);
        auto sink = std::make_shared<RecordingLogger>(c.sink);
        manager.Attach(sink);
        manager.Write(c.line, "src", "line");
        EXPECT_EQ(sink->lines.size(), c.written ? 1u : 0u)
            << static_cast<int>(c.manager) << "/" << static_cast<int>(c.sink) << "/"
            << static_cast<int>(c.line);
    }
}

TEST(LogMgrTest, StandardLineCarriesTimeLevelThreadSourceAndTextUnchanged) {
    LogMgr manager;
    auto sink = std::make_shared<RecordingLogger>();
    manager.Attach(sink);
    LogInfo(manager, "CryptoAPI", "%s", "100% done");
    LogWarn(manager, "", "plain");
    ASSERT_EQ(sink->lines.size(), 2u);
    // Date and time to the millisecond, the level padded to five characters, a thread number of
    // four or more digits, the source right-aligned in twenty characters, then the text; "100%
    // done" passed through "%s" comes out unchanged, so the text is not formatted a second time.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}-INFO -\d{4,}-           CryptoAPI-100% done)");
    EXPECT_TRUE(std::regex_match(sink->lines[0], line)) << sink->lines[0];
    // An empty source still yields the padded field, so the line does not end right after the
    // level.
    EXPECT_TRUE(sink->lines[1].ends_with("-WARN -") == false);
    EXPECT_TRUE(sink->lines[1].ends_with(std::string(20, ' ') + "-plain")) << sink->lines[1];
}

TEST(LogMgrTest, LongTextIsCutAndMarked) {
    LogMgr manager;
    auto sink = std::make_shared<RecordingLogger>();
    manager.Attach(sink);
    // A text 100 characters past the buffer must be cut: the line ends with "..." and never holds
    // kTextBufferSize + 1 of the characters in a row.
    const std::string text(LogMgr::kTextBufferSize + 100, 'x');
    LogDebug(manager, "", "%s", text.c_str());
    ASSERT_EQ(sink->lines.size(), 1u);
    EXPECT_TRUE(sink->lines[0].ends_with(std::string(10, 'x') + "...")) << "cut marker";
    EXPECT_EQ(sink->lines[0].find(std::string(LogMgr::kTextBufferSize + 1, 'x')), std::string::npos);
}

TEST(LogMgrTest, SourceFiltersIncludeAndExclude) {
    struct Case {
        bool include;
        std::optional<std::string> name;
        std::string source;
        bool passes;
    };
    // Include passes only the named source, matched with exact case, and passes everything when no
    // name is set; Exclude drops the named source and, with a name set, lines without a source as
    // well, and drops nothing when no name is set.
    const Case cases[] = {
        {true, "CryptoAPI", "CryptoAPI", true},
        {true, "CryptoAPI", "cryptoapi", false},  // case-sensitive
        {true, std::nullopt, "anything", true},
        {false, "CryptoAPI", "CryptoAPI", false},
        {false, "CryptoAPI", "", false},  // a name set also drops lines without a source
        {false, "CryptoAPI", "BinaryFileJobStore", true},
        {false, std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        LogMgr manager;
        auto inner = std::make_shared<RecordingLogger>();
        std::shared_ptr<Logger> filter;
        if (c.include) {
            filter = std::make_shared<SourceIncludeLogger>(c.name, inner);
        } else {
            filter = std::make_shared<SourceExcludeLogger>(c.name, inner);
        }
        manager.Attach(filter);
        manager.Write(LogLevel::Info, c.source, "x");
        EXPECT_EQ(inner->lines.size(), c.passes ? 1u : 0u) << c.include << " " << c.source;
    }
}

TEST(LogMgrTest, CompositeFansOutByEachChildsThresholdAndDetachStopsDelivery) {
    LogMgr manager;
    auto composite = std::make_shared<CompositeLogger>();
    auto verbose = std::make_shared<RecordingLogger>(LogLevel::Trace);
    auto quiet = std::make_shared<RecordingLogger>(LogLevel::Error);
    composite->Add(verbose);
    composite->Add(quiet);
    manager.Attach(composite);
    manager.Write(LogLevel::Info, "s", "info");
    manager.Write(LogLevel::Error, "s", "error");
    EXPECT_EQ(verbose->lines.size(), 2u);
    ASSERT_EQ(quiet->lines.size(), 1u);
    EXPECT_TRUE(quiet->lines[0].ends_with("-error"));
    // After Detach no child gets the line, whatever its threshold, as the unchanged count of 2
    // shows.
    manager.Detach(composite);
    manager.Write(LogLevel::Error, "s", "after");
    EXPECT_EQ(verbose->lines.size(), 2u);
}

class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named by process and test, so tests and runs never share a file; it is
        // removed first in case an earlier run left it.
        dir_ = std::filesystem::temp_directory_path() /
               ("harbolinth-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(FileLoggerTest, LineLimitStartsAFreshFile) {
    LogMgr manager;
    // Arguments are path, threshold, append flag and line limit; with a limit of 2 the third line
    // starts a fresh file, so only "three" is left in it.
    auto sink = std::make_shared<FileLogger>((dir_ / "log.txt").string(), LogLevel::Trace, false, 2);
    manager.Attach(sink);
    for (const char* text : {"one", "two", "three"}) manager.Write(LogLevel::Info, "", "%s", text);
    const std::string content = ReadFile(dir_ / "log.txt");
    EXPECT_EQ(content.find("-one"), std::string::npos);
    EXPECT_EQ(content.find("-two"), std::string::npos);
    EXPECT_TRUE(content.ends_with("-three\r\n")) << content;
}

TEST_F(FileLoggerTest, AppendModeKeepsEarlierLinesAndTruncateModeDropsThem) {
    const auto path = (dir_ / "log.txt").string();
    // The file is seeded with a line; each block ends the manager and its sink before the file is
    // read back.
    std::ofstream(path) << "earlier\r\n";
    {
        LogMgr manager;
        manager.Attach(std::make_shared<FileLogger>(path, LogLevel::Trace, true, 100));
        manager.Write(LogLevel::Info, "", "appended");
    }
    EXPECT_TRUE(ReadFile(path).starts_with("earlier\r\n"));
    {
        LogMgr manager;
        manager.Attach(std::make_shared<FileLogger>(path, LogLevel::Trace, false, 100));
        manager.Write(LogLevel::Info, "", "fresh");
    }
    EXPECT_EQ(ReadFile(path).find("earlier"), std::string::npos);
}

TEST_F(FileLoggerTest, UnopenablePathDisablesTheSinkQuietly) {
    LogMgr manager;
    // The folder "missing" does not exist: both writes go nowhere without failing the test, and
    // the sink does not create the folder.
    manager.Attach(std::make_shared<FileLogger>((dir_ / "missing" / "log.txt").string(),
                                                LogLevel::Trace, false, 10));
    manager.Write(LogLevel::Info, "", "lost");
    manager.Write(LogLevel::Info, "", "lost again");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace harbolinth
