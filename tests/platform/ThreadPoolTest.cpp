/*
 * Tests ThreadPool. Submit returns 0, or ESHUTDOWN once Shutdown has run. Shutdown returns only
 * after every queued item has run. One blocked item does not stop others on the remaining workers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "platform/Event.h"
#include "platform/ThreadPool.h"

namespace harbolinth::platform {
namespace {

TEST(ThreadPoolTest, RunsEveryItemBeforeShutdownReturns) {
    std::atomic<int> ran{0};
    ThreadPool pool(4);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(pool.Submit([&] { ran.fetch_add(1); }), 0);
    pool.Shutdown();
    EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadPoolTest, ABlockedItemDoesNotHoldUpTheNext) {
    Event release(true, false);
    Event secondRan(true, false);
    ThreadPool pool(4);  // declared last: its threads finish before the events go
    ASSERT_EQ(pool.Submit([&] { release.Wait(kInfinite); }), 0);
    ASSERT_EQ(pool.Submit([&] { secondRan.Set(); }), 0);
    EXPECT_TRUE(secondRan.Wait(10000));
    // Lets the first item return; without this it would wait on release with no timeout.
    release.Set();
}

TEST(ThreadPoolTest, RefusesWorkAfterShutdown) {
    ThreadPool pool(2);
    pool.Shutdown();
    EXPECT_EQ(pool.Submit([] {}), ESHUTDOWN);
}

}  // namespace
}  // namespace harbolinth::platform
