/*
 * Tests ChildProcess against real programs, mostly through sh. Start takes an argument list and
 * Options and returns 0 or an errno value. Wait takes an optional cancel Event and a timeout.
 * Standard output and error both end up in Output and go to onOutput, and ReadOutput lets a test
 * read pieces early. ProcessExists checks through /proc that a process is gone or only a zombie.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "platform/process/ChildProcess.h"

namespace harbolinth::platform {
namespace {

using WaitStatus = ChildProcess::WaitStatus;

// A zombie counts as gone: whoever reaps orphans here (if anyone does) is not our business.
bool ProcessExists(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state letter follows ") " after the command name, which may itself contain ')', hence
    // the last one. A line too short to parse counts as existing, and a missing file counts as
    // gone.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

TEST(ChildProcessTest, CollectsOutputAndErrorsAndReportsTheExitCode) {
    ChildProcess child;
    ASSERT_EQ(child.Start({"sh", "-c", "echo out; echo err >&2; exit 7"}, {}), 0);
    EXPECT_EQ(child.Wait(nullptr, kInfinite), WaitStatus::Exited);
    EXPECT_EQ(child.ExitCode(), 7);
    EXPECT_NE(child.Output().find("out\n"), std::string::npos);
    EXPECT_NE(child.Output().find("err\n"), std::string::npos);
    EXPECT_FALSE(child.IsRunning());
}

TEST(ChildProcessTest, FeedsInputThroughThePipe) {
    ChildProcess child;
    ChildProcess::Options options;
    options.pipeInput = true;
    ASSERT_EQ(child.Start({"cat"}, options), 0);
    EXPECT_EQ(child.WriteInput("line one\nline two\n"), 0);
    // Closing the input lets cat see end of file and exit; otherwise the infinite Wait would never
    // return.
    child.CloseInput();
    EXPECT_EQ(child.Wait(nullptr, kInfinite), WaitStatus::Exited);
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_EQ(child.Output(), "line one\nline two\n");
}

TEST(ChildProcessTest, WithoutAnInputPipeTheChildReadsEndOfFile) {
    ChildProcess child;
    ASSERT_EQ(child.Start({"cat"}, {}), 0);
    // No input pipe was requested, so writing fails with EBADF, while the child's own input is at
    // end of file and cat exits with 0.
    EXPECT_EQ(child.WriteInput("x"), EBADF);
    EXPECT_EQ(child.Wait(nullptr, kInfinite), WaitStatus::Exited);
    EXPECT_EQ(child.ExitCode(), 0);
}

TEST(ChildProcessTest, ChangesAndRemovesEnvironmentVariables) {
    ASSERT_EQ(::setenv("HARBOLINTH_CHILD_GONE", "inherited", 1), 0);
    ChildProcess child;
    ChildProcess::Options options;
    // An entry with = sets a variable and a bare name removes one. ${VAR-unset} gives unset only
    // when VAR is not set at all, so given-unset proves both.
    options.environment = {"HARBOLINTH_CHILD_SET=given", "HARBOLINTH_CHILD_GONE"};
    ASSERT_EQ(
        child.Start({"sh", "-c", "echo \"$HARBOLINTH_CHILD_SET-${HARBOLINTH_CHILD_GONE-unset}\""},
                    options),
        0);
    EXPECT_EQ(child.Wait(nullptr, kInfinite), WaitStatus::Exited);
    EXPECT_EQ(child.Output(), "given-unset\n");
    ::unsetenv("HARBOLINTH_CHILD_GONE");
}

// A child has no use for a password of ours, and whatever it holds can leak further (its own
// children, its core file): no variable that may hold one reaches it, even when this
// process has it in its environment.
TEST(ChildProcessTest, NoPasswordVariableReachesTheChild) {
    const std::vector<std::string> secrets = {
        "HARBOLINTH_PASSWORD",   "HARBOLINTH_PROXY_PASSWORD", "HARBOLINTH_ARCHIVE_PASSWORD",
        "SOCKS5_PASSWD",         "HTTP_PROXY_PASSWORD",       "CONNECT_PASSWORD",
        "HARBOLINTH_JOB_SECRET", "GITHUB_TOKEN",              "MYSQL_PWD",
        "sshpass_pass",          "gpg_passphrase",            "HARBOLINTH_CREDENTIALS"};
    // Each name is first set in this process, so its absence from env's listing shows it was
    // filtered out. Each one is unset again in the check loop.
    for (const std::string& name : secrets) ASSERT_EQ(::setenv(name.c_str(), "s3cret", 1), 0);
    ASSERT_EQ(::setenv("HARBOLINTH_CHILD_KEPT", "kept", 1), 0);
    ChildProcess child;
    ASSERT_EQ(child.Start({"env"}, ChildProcess::Options{}), 0);
    EXPECT_EQ(child.Wait(nullptr, kInfinite), WaitStatus::Exited);
    for (const std::string& name : secrets) {
        EXPECT_EQ(child.Output().find(name + "="), std::string::npos) << name << " reached the child";
        ::unsetenv(name.c_str());
    }
    EXPECT_NE(child.Output().find("HARBOLINTH_CHILD_KEPT=kept"), std::string::npos)
        << "the rest of the environment is inherited";
    EXPECT_NE(child.Output().find("PATH="), std::string::npos);
    ::unsetenv("HARBOLINTH_CHILD_KEPT");
}

// The output, as it comes, goes to a listener as well as into Output.
TEST(ChildProcessTest, TellsTheListenerOfEveryPieceOfOutput) {
    ChildProcess child;
    ChildProcess::Options options;
    std::string heard;
    options.onOutput = [&](std::string_view piece) { heard.append(piece); };
    // The pause makes the two pieces arrive apart, and the second comes on standard error; heard
    // must still hold both in order.
    ASSERT_EQ(child.Start({"sh", "-c", "printf 'one\\n'; sleep 0.1; printf 'two\\n' >&2"}, options), 0);
    EXPECT_EQ(child.Wait(nullptr, kInfinite), WaitStatus::Exited);
    EXPECT_EQ(heard, "one\ntwo\n");
    EXPECT_EQ(child.Output(), heard);
}

TEST(ChildProcessTest, AMissingProgramFailsToStart) {
    ChildProcess child;
    // A bare name and an absolute path that lead nowhere both give ENOENT from Start itself, and
    // an empty argument list gives EINVAL.
    EXPECT_EQ(child.Start({"harbolinth-no-such-program"}, {}), ENOENT);
    EXPECT_EQ(child.Start({"/nonexistent/program"}, {}), ENOENT);
    EXPECT_EQ(child.Start({}, {}), EINVAL);
    EXPECT_FALSE(child.IsRunning());
}

TEST(ChildProcessTest, CancelLeavesTheChildToKillWhichEndsItsWholeGroup) {
    ChildProcess child;
    // The shell starts a grandchild and reports its id; killing must reach it too.
    ASSERT_EQ(child.Start({"sh", "-c", "sleep 600 & echo $!; wait"}, {}), 0);
    std::string line;
    // Output may come in pieces, so chunks are joined until the first line ends. atoi then takes
    // its leading digits as the grandchild's id.
    while (line.find('\n') == std::string::npos) {
        const std::string chunk = child.ReadOutput(kInfinite);
        ASSERT_FALSE(chunk.empty()) << "output closed before the grandchild's id came";
        line += chunk;
    }
    const pid_t grandchild = static_cast<pid_t>(std::atoi(line.c_str()));
    ASSERT_GT(grandchild, 0);

    Event cancel(true, false);
    std::thread canceller([&] { cancel.Set(); });
    // Cancelling only ends the Wait and leaves the child running. Kill then ends it, with 128 plus
    // the signal number as the exit code.
    EXPECT_EQ(child.Wait(&cancel, kInfinite), WaitStatus::Cancelled);
    canceller.join();
    EXPECT_TRUE(child.IsRunning());
    child.Kill();
    EXPECT_FALSE(child.IsRunning());
    EXPECT_EQ(child.ExitCode(), 128 + SIGKILL);
    // The grandchild's parent (the shell) is gone; init reaps it once it dies.
    for (int i = 0; i < 1000 && ProcessExists(grandchild); ++i) {
        // Polls every 5 ms for up to 1000 rounds, about 5 s, because the grandchild dies and is
        // reaped on its own time.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(ProcessExists(grandchild));
}

TEST(ChildProcessTest, TimedOutWaitCanBeResumed) {
    ChildProcess child;
    ChildProcess::Options options;
    options.pipeInput = true;
    ASSERT_EQ(child.Start({"cat"}, options), 0);
    // cat is waiting for input, so a zero timeout gives TimedOut at once. The same object can be
    // waited on again after its input is closed.
    EXPECT_EQ(child.Wait(nullptr, 0), WaitStatus::TimedOut);
    child.CloseInput();
    EXPECT_EQ(child.Wait(nullptr, kInfinite), WaitStatus::Exited);
    EXPECT_EQ(child.ExitCode(), 0);
}

TEST(ChildProcessTest, KeepsOnlyTheTailOfLongOutputAndNeverStallsOnIt) {
    ChildProcess child;
    ChildProcess::Options options;
    // Only the last 10 bytes are kept: the million zero bytes are read and dropped, leaving just
    // the ten digits.
    options.outputLimit = 10;
    // Far more than a pipe holds: the child would block if the output were not read.
    ASSERT_EQ(child.Start({"sh", "-c", "head -c 1000000 /dev/zero; printf 0123456789"}, options),
              0);
    EXPECT_EQ(child.Wait(nullptr, kInfinite), WaitStatus::Exited);
    EXPECT_EQ(child.Output(), "0123456789");
}

TEST(ChildProcessTest, WritingToAChildThatClosedItsInputIsAnErrorNotASignal) {
    ChildProcess child;
    ChildProcess::Options options;
    options.pipeInput = true;
    ASSERT_EQ(child.Start({"sh", "-c", "exec 0<&-; sleep 600"}, options), 0);
    // More than the pipe holds: the write blocks until the child has closed its end.
    EXPECT_EQ(child.WriteInput(std::string(1 << 20, 'x')), EPIPE);
    // Had the write raised SIGPIPE while it was blocked, the signal would still be pending here;
    // the check requires that it is not.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcessTest, DestroyingTheObjectEndsARunningChild) {
    pid_t pid = -1;
    {
        ChildProcess child;
        ASSERT_EQ(child.Start({"sleep", "600"}, {}), 0);
        pid = child.Pid();
        ASSERT_TRUE(ProcessExists(pid));
    }
    EXPECT_FALSE(ProcessExists(pid)) << "killed and reaped, not left as a zombie";
}

}  // namespace
}  // namespace harbolinth::platform
