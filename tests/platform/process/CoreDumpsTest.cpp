#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/CoreDumps.h"

namespace harbolinth::platform {
namespace {

// In a child of its own, so the test program itself keeps what it had: after Disable no core
// file may be written, the limit cannot be raised again, and the process is not dumpable.
TEST(CoreDumpsTest, DisableLeavesNoWayToACoreFile) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        if (!CoreDumps::Disable()) failures |= 1;
        rlimit limit{};
        if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0) {
            failures |= 2;
        }
        const rlimit raised{1 << 20, 1 << 20};
        if (::geteuid() != 0 && ::setrlimit(RLIMIT_CORE, &raised) == 0) failures |= 4;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) failures |= 8;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 refused, 2 limit left, 4 limit raised, 8 dumpable";
}

}  // namespace
}  // namespace harbolinth::platform
