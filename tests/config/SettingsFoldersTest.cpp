/*
 * Tests SettingsFolders. Paths come from XDG_CONFIG_HOME and XDG_DATA_HOME, with relative values
 * ignored and HOME used instead, and each account gets its own paths under the data folder.
 * PrepareWorkingFolder creates the Temp folder with mode 0700 and refuses names that are not a
 * single path component. A folder that cannot be made is reported through the result and logged
 * once through LogMgr. ScopedVariable changes the environment only for one scope.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/SettingsFolders.h"
#include "infra/log/LogMgr.h"
#include "infra/log/Logger.h"
#include "tests/config/ScratchFolder.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class ScopedVariable {
public:
    // A null value unsets the variable; the old value, if any, is saved first.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it was unset before.
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    // An empty optional marks a variable that was unset, which is different from one set to an
    // empty string.
    std::optional<std::string> old_;
};

mode_t Mode(const std::string& path) {
    struct stat info {};
    // Keeps the permission bits, including setuid, setgid and sticky; gives 0 when stat fails.
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(SettingsFoldersTest, FollowsTheXdgVariablesAndIgnoresRelativeOnes) {
    {
        ScopedVariable config("XDG_CONFIG_HOME", "/x/config");
        ScopedVariable data("XDG_DATA_HOME", "/x/data");
        const SettingsFolders folders = SettingsFolders::FromEnvironment();
        EXPECT_EQ(folders.ConfigFile("Config.xml"), "/x/config/Harbolinth/Config.xml");
        // Each account's files sit in a folder under the data folder named after the account.
        EXPECT_EQ(folders.FileListPath("a@b.c"), "/x/data/Harbolinth/a@b.c/FileList.xml");
        EXPECT_EQ(folders.JobsFolder("a@b.c"), "/x/data/Harbolinth/a@b.c/Jobs");
        EXPECT_EQ(folders.TempFolder("a@b.c"), "/x/data/Harbolinth/a@b.c/Temp");
    }
    ScopedVariable home("HOME", "/home/someone");
    ScopedVariable config("XDG_CONFIG_HOME", "relative/config");
    // With XDG_DATA_HOME unset and XDG_CONFIG_HOME relative, both folders are built from HOME.
    ScopedVariable data("XDG_DATA_HOME", nullptr);
    const SettingsFolders folders = SettingsFolders::FromEnvironment();
    EXPECT_EQ(folders.GetConfigFolder(), "/home/someone/.config/Harbolinth");
    EXPECT_EQ(folders.GetDataFolder(), "/home/someone/.local/share/Harbolinth");
}

TEST(SettingsFoldersTest, TheWorkingFolderIsMadeForTheUserAlone) {
    ScratchFolder scratch;
    const SettingsFolders folders = scratch.Folders();
    std::string path;
    ASSERT_EQ(folders.PrepareWorkingFolder("a@b.c", path), S_OK);
    EXPECT_EQ(path, folders.TempFolder("a@b.c"));
    EXPECT_EQ(Mode(path), 0700u);

    // One made earlier with a looser mode is tightened.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(folders.PrepareWorkingFolder("a@b.c", path), S_OK);
    EXPECT_EQ(Mode(path), 0700u);
}

TEST(SettingsFoldersTest, NamesThatAreNoSingleFolderGetNoPaths) {
    ScratchFolder scratch;
    const SettingsFolders folders = scratch.Folders();
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../escape", "a/b", std::string("a\0b", 3)}) {
        // Starts with text so the test shows that a refusal clears the output.
        std::string path = "unchanged";
        EXPECT_EQ(folders.PrepareWorkingFolder(name, path), E_INVALIDARG) << name;
        EXPECT_TRUE(path.empty());
        EXPECT_TRUE(folders.AccountFolder(name).empty());
        EXPECT_TRUE(folders.FileListPath(name).empty());
    }
    // Refused names create no folders at all.
    EXPECT_FALSE(fs::exists(scratch.Path() + "/data")) << "nothing was made";
}

class CapturingLogger : public Logger {
public:
    CapturingLogger() : Logger(LogLevel::Trace) {}
    // The returned view points into line_, which outlives the call; each line is tagged ERROR or
    // OTHER by level.
    std::string_view Format(LogLevel level, std::string_view, std::string_view text) override {
        line_ = (level == LogLevel::Error ? "ERROR " : "OTHER ") + std::string(text);
        return line_;
    }
    void Write(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;

private:
    std::string line_;
};

TEST(SettingsFoldersTest, AFolderThatCannotBeMadeIsLoggedAndReported) {
    ScratchFolder scratch;
    // A file where a folder should be makes creating anything beneath it fail with ENOTDIR.
    ScratchFolder::Write(scratch.Path() + "/file", "x");
    auto log = std::make_shared<CapturingLogger>();
    LogMgr::Instance().Attach(log);
    const std::string path = scratch.Path() + "/file/sub";
    const HRESULT result = SettingsFolders::PrepareFolder(path);
    // Detaching right after the call keeps later log output out of this logger.
    LogMgr::Instance().Detach(log);
    EXPECT_EQ(result, HResultFromSystemError(ENOTDIR));
    ASSERT_EQ(log->lines.size(), 1u);
    // The line names SHPathPrepareForWrite and the path, and gives the result in hexadecimal.
    EXPECT_EQ(log->lines[0], "ERROR SHPathPrepareForWrite " + path + " error 0x80070014");
}

}  // namespace
}  // namespace harbolinth
