/*
 * Tests XdgUserDirs. Parse reads user-dirs.dirs text and expands $HOME against the home path it is
 * given. Find takes the part of a key between XDG_ and _DIR and returns an empty string when no
 * usable value was set. Load reads the file from the folder named by XDG_CONFIG_HOME.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/shell/XdgUserDirs.h"
#include "tests/platform/shell/ScratchFolder.h"

namespace harbolinth::platform {
namespace {

struct UserDirsCase {
    const char* label;
    const char* text;
    const char* expectedDesktop;  // "" = not set
};

class XdgUserDirsParseTest : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(XdgUserDirsParseTest, ReadsTheDesktopAsTheShellWould) {
    const UserDirsCase& c = GetParam();
    // Every case parses against the home "/home/u", so expanded values start with that prefix.
    EXPECT_EQ(XdgUserDirs::Parse(c.text, "/home/u").Find("DESKTOP"), c.expectedDesktop) << c.text;
}

// The cases follow shell quoting. Inside double quotes, a backslash escapes a quote and both $HOME
// and ${HOME} expand. Single quotes keep $ literal. Unquoted, a backslash escapes a space and #
// starts a comment. A CR before the newline and leading blanks are dropped, and a value must come
// out absolute.
const UserDirsCase kUserDirsCases[] = {
    {"HomeRelative", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/u/Desktop"},
    {"BracedHome", "XDG_DESKTOP_DIR=\"${HOME}/桌面\"", "/home/u/桌面"},
    {"Absolute", "XDG_DESKTOP_DIR=\"/data/desk\"\n", "/data/desk"},
    {"HomeItself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/u"},
    {"Unquoted", "XDG_DESKTOP_DIR=$HOME/Desk\\ top # note\n", "/home/u/Desk top"},
    {"EscapedQuote", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "/home/u/a\"b"},
    {"SingleQuotesKeepDollar", "XDG_DESKTOP_DIR='/x/$HOME'\n", "/x/$HOME"},
    {"CommentsAndBlankLines", "# XDG_DESKTOP_DIR=\"/no\"\n\n  XDG_DESKTOP_DIR=\"/yes\"\r\n",
     "/yes"},
    {"LastAssignmentWins", "XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"/second\"\n", "/second"},
    // The shell would stop at these lines; none of them may yield a folder.
    {"UnterminatedQuote", "XDG_DESKTOP_DIR=\"$HOME/Desktop\n", ""},
    {"RelativeValue", "XDG_DESKTOP_DIR=\"Desktop\"\n", ""},
    {"SpaceBeforeEquals", "XDG_DESKTOP_DIR = \"/x\"\n", ""},
    {"OtherKeyOnly", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", ""},
};

// The label becomes the test name suffix, so it must be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Cases, XdgUserDirsParseTest, ::testing::ValuesIn(kUserDirsCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(XdgUserDirsTest, LoadsFromXdgConfigHome) {
    ScratchFolder scratch;
    scratch.Write("config/user-dirs.dirs",
                  "XDG_DESKTOP_DIR=\"$HOME/D\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    // XDG_CONFIG_HOME is shared by the whole process, so its old value is saved, the scratch
    // config folder is set only around Load, and the old state is put back before any check runs,
    // leaving later tests unaffected.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    const XdgUserDirs dirs = XdgUserDirs::Load("/h");
    // A variable that was unset is unset again rather than set to an empty string.
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(dirs.Find("DESKTOP"), "/h/D");
    EXPECT_EQ(dirs.Find("DOCUMENTS"), "/h/文档");
    // A key that the file never sets yields an empty string.
    EXPECT_EQ(dirs.Find("MUSIC"), "");
}

}  // namespace
}  // namespace harbolinth::platform
