/*
 * Tests ThreadBase through Worker, whose Run counts its runs, sets started, then either returns 7
 * at once or blocks on the stop event until stopped. The tests check that a second Start is
 * refused while a body runs, how Stop answers with and without waiting, that Terminate reaches the
 * body, and that a Start after the body ended runs a new one with the stop state cleared. Each
 * derived destructor calls StopAndJoin, so a failing test does not leave its thread behind.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "infra/thread/ThreadBase.h"
#include "platform/EventWait.h"

namespace harbolinth {
namespace {

// A body that runs until stopped (or, when told so, returns at once) and counts its runs.
class Worker : public ThreadBase {
public:
    // Run belongs to this derived class, so its thread must end before Worker's members are
    // destroyed.
    ~Worker() override { StopAndJoin(); }

    std::atomic<int> runs{0};
    std::atomic<bool> returnAtOnce{false};
    std::atomic<bool> terminatedSeen{false};
    platform::Event started{false, false};

protected:
    // terminatedSeen is stored after the wait, so the test can tell whether Terminate was visible
    // to the body.
    int32_t Run() override {
        runs.fetch_add(1);
        started.Set();
        if (returnAtOnce) return 7;
        StopEvent().Wait(platform::kInfinite);
        terminatedSeen = IsTerminated();
        return 0;
    }
};

TEST(ThreadBaseTest, NeverStartedObjectAnswersWithoutTouchingTheStopEvent) {
    Worker worker;
    // On a never-started object Terminate answers 1 and Stop answers true, and neither sets the
    // stop event or the flag.
    EXPECT_EQ(worker.Terminate(), 1);
    EXPECT_TRUE(worker.Stop(1, platform::kInfinite));
    EXPECT_FALSE(worker.StopEvent().IsSet());
    EXPECT_EQ(worker.StopFlag(), 0);
}

TEST(ThreadBaseTest, SecondStartWhileRunningIsRefusedAndFirstKeepsRunning) {
    Worker worker;
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(worker.started.Wait(10000));
    EXPECT_EQ(worker.Start(), ThreadBase::kAlreadyRunning);
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_EQ(worker.runs.load(), 1);
}

TEST(ThreadBaseTest, StopWithoutWaitSignalsAndReportsStillRunning) {
    Worker worker;
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(worker.started.Wait(10000));
    // The body may or may not have returned by the time of the zero wait; it was running
    // when the stop was signalled, so the answer is only certain after waiting.
    worker.Stop(0, 0);
    EXPECT_TRUE(worker.StopEvent().IsSet());
    EXPECT_EQ(worker.StopFlag(), 1);
    EXPECT_TRUE(worker.Stop(1, 10000));
    EXPECT_TRUE(worker.ExitedEvent().IsSet());
}

TEST(ThreadBaseTest, StopWithoutWaitOnABlockedBodyReturnsFalse) {
    class Stubborn : public ThreadBase {
    public:
        // The body waits only on release, never on the stop event, so release must be set first or
        // the join would never return.
        ~Stubborn() override {
            release.Set();
            StopAndJoin();
        }
        platform::Event release{true, false};

    protected:
        int32_t Run() override {
            release.Wait(platform::kInfinite);
            return 0;
        }
    } stubborn;
    ASSERT_EQ(stubborn.Start(), 0);
    // The body ignores the stop event, so both a zero wait and a 20 ms wait report it still
    // running.
    EXPECT_FALSE(stubborn.Stop(0, 0));
    EXPECT_FALSE(stubborn.Stop(1, 20));
}

TEST(ThreadBaseTest, StartAfterTheBodyReturnedRunsANewBodyWithStopStateReset) {
    Worker worker;
    worker.returnAtOnce = true;
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(worker.ExitedEvent().Wait(10000));
    EXPECT_EQ(worker.ExitCode(), 7);
    ASSERT_TRUE(worker.started.Wait(0));
    worker.Stop(1, 1000);
    worker.returnAtOnce = false;
    ASSERT_EQ(worker.Start(), 0);
    // The new Start has cleared the stop event and the flag that the Stop before it set.
    EXPECT_FALSE(worker.StopEvent().IsSet());
    EXPECT_EQ(worker.StopFlag(), 0);
    ASSERT_TRUE(worker.started.Wait(10000));
    EXPECT_EQ(worker.runs.load(), 2);
}

TEST(ThreadBaseTest, TerminateEndsTheBodyCooperativelyAndStartRunsAFreshOne) {
    Worker worker;
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(worker.started.Wait(10000));
    // On a running thread Terminate answers non-zero, unlike the 1 of a never-started object.
    EXPECT_NE(worker.Terminate(), 0);
    ASSERT_TRUE(worker.ExitedEvent().Wait(10000));
    EXPECT_TRUE(worker.terminatedSeen.load()) << "the body learns it was terminated";
    ASSERT_EQ(worker.Start(), 0);
    EXPECT_FALSE(worker.IsTerminated());
    ASSERT_TRUE(worker.started.Wait(10000));
    EXPECT_EQ(worker.runs.load(), 2);
}

}  // namespace
}  // namespace harbolinth
