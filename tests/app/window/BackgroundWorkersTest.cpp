/*
 * Checks BackgroundWorkers::Run<T>, which runs a work function on another thread and hands its
 * result by reference to a done function on the receiver's thread, here the test's own.
 * allFinished signals once no work is left running. Each test waits on that signal under a
 * watchdog and then expects Running() back at 0.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

#include "app/window/BackgroundWorkers.h"

namespace harbolinth {
namespace {

// Upper bound for each wait, so a hung worker fails the test instead of stalling the run.
constexpr int kWatchdogMs = 30000;

TEST(BackgroundWorkersTest, TheResultReachesTheWindowThreadAndTheThreadIsJoined) {
    BackgroundWorkers workers;
    QObject receiver;
    std::thread::id workThread;
    std::thread::id doneThread;
    int result = 0;
    workers.Run<int>(
        &receiver,
        [&workThread] {
            workThread = std::this_thread::get_id();
            return 42;
        },
        [&](int& value) {
            doneThread = std::this_thread::get_id();
            result = value;
        });
    QSignalSpy finished(&workers, &BackgroundWorkers::allFinished);
    ASSERT_TRUE(finished.wait(kWatchdogMs));
    EXPECT_EQ(result, 42);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(doneThread, std::this_thread::get_id());
    EXPECT_EQ(workers.Running(), 0u);
}

// A dialog closed while its keyring call ran: the answer is dropped, the thread still ends.
TEST(BackgroundWorkersTest, AResultForAReceiverThatIsGoneIsDropped) {
    BackgroundWorkers workers;
    auto receiver = std::make_unique<QObject>();
    std::atomic<bool> release{false};
    bool called = false;
    workers.Run<int>(
        receiver.get(),
        [&release] {
            while (!release.load()) std::this_thread::yield();
            return 1;
        },
        [&called](int&) { called = true; });
    receiver.reset();
    release = true;
    QSignalSpy finished(&workers, &BackgroundWorkers::allFinished);
    ASSERT_TRUE(finished.wait(kWatchdogMs));
    // A zero wait dispatches events already queued, so a done call queued for the destroyed
    // receiver would run here and set called.
    QTest::qWait(0);
    EXPECT_FALSE(called);
    EXPECT_EQ(workers.Running(), 0u);
}

}  // namespace
}  // namespace harbolinth
