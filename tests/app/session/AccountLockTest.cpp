/*
 * Tests a per-folder account lock that admits one holder at a time and tells a refused caller
 * which program and process hold the folder. Each test uses a folder named after the test
 * process's pid under the temp directory, and clears that folder's parent before and after the
 * test. Every holder here runs in this one process, so a refusal between two lock objects is
 * enough to show the lock working.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/session/AccountLock.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

class AccountLockTest : public testing::Test {
protected:
    void SetUp() override {
        // The pid keeps test binaries that run at the same time apart; the lock is taken on the
        // last component, and its parent is what gets wiped.
        folder_ = fs::temp_directory_path() / ("harbolinth-lock-" + std::to_string(::getpid())) / "a@b.test";
        // Clearing first removes a lock file a crashed run with the same pid may have left, so the
        // first TryLock starts from an empty folder.
        fs::remove_all(folder_.parent_path());
    }
    void TearDown() override { fs::remove_all(folder_.parent_path()); }

    fs::path folder_;
};

TEST_F(AccountLockTest, TheSecondIsRefusedAndToldWhoHoldsTheAccount) {
    AccountLock window;
    ASSERT_TRUE(window.TryLock(folder_.string(), "harbolinth"));
    AccountLock cli;
    EXPECT_FALSE(cli.TryLock(folder_.string(), "harbolinth-cli"));
    // Both holders live in this process, so the pid read back must be the test's own.
    EXPECT_EQ(cli.OtherHolder().program, "harbolinth");
    EXPECT_EQ(cli.OtherHolder().pid, ::getpid());
    EXPECT_EQ(AccountLock::Describe(cli.OtherHolder()),
              "harbolinth（进程 " + std::to_string(::getpid()) + "）");

    // Once released, the earlier refused object succeeds on retry, and a third reader then sees
    // the new name, so each successful TryLock rewrites the holder record.
    window.Unlock();
    EXPECT_TRUE(cli.TryLock(folder_.string(), "harbolinth-cli")) << "free again once released";
    AccountLock third;
    EXPECT_FALSE(third.TryLock(folder_.string(), "harbolinth"));
    EXPECT_EQ(third.OtherHolder().program, "harbolinth-cli") << "the new holder replaced the old name";
}

// The file may hold anything a process of the user wrote; only a plain name and number
// are believed, anything else is "another program".
TEST_F(AccountLockTest, AHolderLineIsBelievedOnlyWhenPlain) {
    struct Case {
        const char* content;
        const char* described;
    };
    // Rejected cases: empty content, a name with no number, a negative number, leading non-ASCII
    // bytes before the name, a name containing a space, and a number too large for a 32-bit pid.
    const Case cases[] = {
        {"harbolinth-cli 42\n", "harbolinth-cli（进程 42）"},
        {"harbolinth 7", "harbolinth（进程 7）"},
        {"", "另一个程序"},
        {"harbolinth", "另一个程序"},
        {"harbolinth -5\n", "另一个程序"},
        {"\xe2\x80\xae" "evil 12\n", "另一个程序"},
        {"a b 12\n", "另一个程序"},
        {"harbolinth 12345678901234\n", "另一个程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        AccountLock holder;
        ASSERT_TRUE(holder.TryLock(folder_.string(), "harbolinth"));
        // The file is overwritten while `holder` still holds the lock, so the refusal still
        // happens and Describe works only from the written bytes.
        std::ofstream(folder_ / ".lock", std::ios::trunc) << c.content;
        AccountLock refused;
        EXPECT_FALSE(refused.TryLock(folder_.string(), "harbolinth-cli"));
        EXPECT_EQ(AccountLock::Describe(refused.OtherHolder()), c.described);
    }
}

// An empty path cannot become a folder, and neither can a path under a regular file; both make
// TryLock return false and leave the object unlocked.
TEST_F(AccountLockTest, AFolderThatCannotBeMadeIsNoLock) {
    AccountLock lock;
    EXPECT_FALSE(lock.TryLock("", "harbolinth"));
    // Making "<parent>-file" a regular file makes creating its "sub" folder fail.
    std::ofstream(folder_.parent_path().string() + "-file") << "x";
    EXPECT_FALSE(lock.TryLock(folder_.parent_path().string() + "-file/sub", "harbolinth"));
    fs::remove(folder_.parent_path().string() + "-file");
    EXPECT_FALSE(lock.IsLocked());
}

}  // namespace
}  // namespace harbolinth
