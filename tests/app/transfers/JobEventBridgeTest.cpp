/*
 * Runs real uploads through a job manager and checks the bridge that carries family snapshots from
 * the manager's threads to a window thread. The snapshots arrive in order with progress that never
 * falls, events that pile up before anyone takes them cost a single wake, and a waiter is released
 * by the next event or by Close. WindowThread stands in for the window: Wake counts the bridge's
 * wake-up calls, and Run's thread takes the queue each time it is woken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/transfers/core/JobEventBridge.h"
#include "tests/app/transfers/FakeTransfers.h"

namespace harbolinth {
namespace {

// The window thread's side of the bridge, played by a thread that takes the snapshots
// whenever it is woken, as the window thread does when the posted call arrives.
class WindowThread {
public:
    void Wake() {
        {
            std::lock_guard lock(mutex_);
            ++wakes_;
        }
        woken_.notify_all();
    }
    void Run(JobEventBridge& bridge, const std::function<bool(const FamilySnapshot&)>& last) {
        thread_ = std::thread([this, &bridge, last] {
            for (;;) {
                {
                    std::unique_lock lock(mutex_);
                    // Waiting on wakes_ > taken_ instead of a flag keeps a wake that arrives while
                    // a batch is being handled: the counters still differ, so the loop takes
                    // again.
                    woken_.wait(lock, [&] { return wakes_ > taken_; });
                    taken_ = wakes_;
                }
                for (FamilySnapshot& snapshot : bridge.Take()) {
                    const bool done = last(snapshot);
                    snapshots_.push_back(std::move(snapshot));
                    // The thread returns as soon as `last` says so, and any snapshots after that
                    // one in the batch are dropped.
                    if (done) return;
                }
            }
        });
    }
    std::vector<FamilySnapshot> Join() {
        thread_.join();
        return std::move(snapshots_);
    }
    int Wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    int taken_ = 0;
    std::thread thread_;
    std::vector<FamilySnapshot> snapshots_;
};

bool Completed(const FamilySnapshot& snapshot) {
    // A snapshot with no job in the Completed state is the family's own end, not one job's report.
    return !snapshot.hasJob && snapshot.state == FamilyState::Completed;
}

TEST(JobEventBridgeTest, SnapshotsReachTheWindowThreadInOrderWhileFamiliesRun) {
    test::FakeTransfers transfers;
    WindowThread window;
    JobEventBridge bridge(*transfers.manager, [&] { window.Wake(); });
    std::atomic<int> completed{0};
    window.Run(bridge, [&](const FamilySnapshot& snapshot) {
        return Completed(snapshot) && ++completed == 3;
    });
    std::vector<int32_t> ids;
    for (const char16_t* name : {u"a.bin", u"b.bin", u"c.bin"}) {
        // 950 bytes in parts of 100 makes ten parts, the last one 50 bytes, so progress passes
        // through several values.
        ids.push_back(transfers.AddUpload(name, 950));
    }
    EXPECT_TRUE(transfers.manager->ResumeFamilies(ids));
    const std::vector<FamilySnapshot> snapshots = window.Join();

    std::map<int32_t, uint64_t> done;
    for (const FamilySnapshot& snapshot : snapshots) {
        EXPECT_GE(snapshot.bytesDone, done[snapshot.id]) << "progress never goes back";
        done[snapshot.id] = snapshot.bytesDone;
        if (snapshot.hasJob) {
            // sourcePath is '/src/' plus the name; substr(5) drops those five characters, so
            // a.bin's target is '/me@x/a.bin'.
            EXPECT_EQ(snapshot.jobTargetPath, u"/me@x/" + snapshot.sourcePath.substr(5));
            EXPECT_EQ(snapshot.jobSize, 950u);
        }
    }
    for (const int32_t id : ids) EXPECT_EQ(done[id], 950u);
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.front().event, FamilyEvent::Added);
    // Events that pile up before a Take add no wake, so there are never more wakes than snapshots.
    EXPECT_LE(window.Wakes(), static_cast<int>(snapshots.size()));
}

TEST(JobEventBridgeTest, EventsWhileTheWindowIsBusyCostOneWakeUp) {
    test::FakeTransfers transfers;
    int wakes = 0;
    JobEventBridge bridge(*transfers.manager, [&] { ++wakes; });
    const int32_t id = transfers.AddUpload(u"a.bin", 100);
    transfers.manager->PauseFamily(id);
    transfers.manager->PauseFamily(id);
    // The first event wakes the window, and the two after it find the queue not yet taken and add
    // no wake.
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(bridge.Take().size(), 3u) << "added, paused, paused";
    transfers.manager->PauseFamily(id);
    EXPECT_EQ(wakes, 2) << "woken again once the queue was taken";
}

TEST(JobEventBridgeTest, AWaitForTheNextEventEndsWithTheEventOrTheClose) {
    test::FakeTransfers transfers;
    JobEventBridge bridge(*transfers.manager, {});
    const int32_t id = transfers.AddUpload(u"a.bin", 100);
    const uint64_t seen = bridge.EventCount();
    std::thread pause([&] { transfers.manager->PauseFamily(id); });
    EXPECT_TRUE(bridge.WaitForEventAfter(seen));
    pause.join();
    std::thread close([&] { bridge.Close(); });
    EXPECT_FALSE(bridge.WaitForEventAfter(bridge.EventCount()));
    close.join();
}

}  // namespace
}  // namespace harbolinth
