/*
 * Tests Event, built here with a manual-reset flag and an initially-set flag, whose read
 * descriptor mirrors its set state, and WaitAny over several events. Wait(0) only checks the
 * state. kInfinite blocks until the event is set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Event.h"
#include "platform/EventWait.h"
#include "platform/Poll.h"

namespace harbolinth::platform {
namespace {

TEST(EventTest, ManualResetStaysSetForEveryWaiterUntilReset) {
    Event event(true, false);
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(PollReadable(event.ReadFd(), 0)) << "the fd mirrors the state";
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(PollReadable(event.ReadFd(), 0));
}

TEST(EventTest, AutoResetLetsExactlyOneWaitThroughPerSet) {
    Event event(false, true);
    event.Set();  // setting a set event does not queue a second signal
    EXPECT_TRUE(PollReadable(event.ReadFd(), 0));
    EXPECT_TRUE(PollReadable(event.ReadFd(), 0)) << "polling does not consume";
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(PollReadable(event.ReadFd(), 0));
}

TEST(EventTest, WaitWakesWhenAnotherThreadSets) {
    Event event(false, false);
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(kInfinite));
    setter.join();
}

TEST(EventTest, AutoResetSignalsAreNeitherLostNorDoubledUnderContention) {
    Event event(false, false);
    std::atomic<int> woken{0};
    constexpr int kSignals = 2000;
    std::thread consumer([&] {
        for (int i = 0; i < kSignals; ++i) {
            if (event.Wait(5000)) woken.fetch_add(1);
        }
    });
    // Each Set waits until the consumer's Wait has cleared the event, so two Sets never merge into
    // one signal. A lost signal would make the consumer time out after 5000 ms and leave woken
    // short of 2000.
    for (int i = 0; i < kSignals; ++i) {
        event.Set();
        while (event.IsSet()) std::this_thread::yield();  // one signal at a time
    }
    consumer.join();
    EXPECT_EQ(woken.load(), kSignals);
}

TEST(EventWaitTest, ReturnsLowestSetIndexAndConsumesOnlyThatAutoResetEvent) {
    Event first(false, false);
    Event second(false, true);
    Event third(false, true);
    // first is unset and second is set, so index 1 comes back and only second's auto-reset signal
    // is used up.
    EXPECT_EQ(WaitAny({&first, &second, &third}, 0), 1);
    EXPECT_FALSE(second.IsSet());
    EXPECT_TRUE(third.IsSet());
    // Neither event is set now, so the 10 ms wait ends with kWaitTimeout.
    EXPECT_EQ(WaitAny({&first, &second}, 10), kWaitTimeout);
}

TEST(EventWaitTest, WakesOnAnEventSetLater) {
    Event stop(true, false);
    Event work(false, false);
    std::thread setter([&] { stop.Set(); });
    EXPECT_EQ(WaitAny({&work, &stop}, kInfinite), 1);
    setter.join();
    EXPECT_TRUE(stop.IsSet()) << "a manual-reset event stays set";
}

}  // namespace
}  // namespace harbolinth::platform
