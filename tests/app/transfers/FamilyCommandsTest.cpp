#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/transfers/core/FamilyCommands.h"
#include "app/transfers/core/JobEventBridge.h"
#include "tests/app/transfers/FakeTransfers.h"

namespace harbolinth {
namespace {

// The commands against a real job manager over drives in memory; each test waits for the
// commands it gave with After.
class FamilyCommandsTest : public ::testing::Test {
protected:
    // Waits until the commands given so far are carried out.
    void Settle() {
        std::promise<void> done;
        commands.After([&] { done.set_value(); });
        done.get_future().wait();
    }
    // Waits until the family's state is `state`.
    bool WaitState(int32_t id, FamilyState state) {
        for (;;) {
            const uint64_t seen = bridge.EventCount();
            const JobFamily* family = transfers.manager->FindFamily(id);
            if (family && family->state.load() == state) return true;
            if (!bridge.WaitForEventAfter(seen)) return false;
        }
    }

    test::FakeTransfers transfers;
    JobEventBridge bridge{*transfers.manager, {}};
    std::vector<std::string> discarded;  // written on the commands' thread, read after Settle
    FamilyCommands commands{*transfers.manager, bridge, [this](const std::vector<std::string>& parts) {
                                discarded.insert(discarded.end(), parts.begin(), parts.end());
                            }};
};

TEST_F(FamilyCommandsTest, DeletingARunningUploadPausesRollsBackAndRemovesIt) {
    platform::Event hold(true, false);
    transfers.mailbox->holdWrites = &hold;
    // A thousand parts: far more than are sent while the pause reaches the executor.
    const int32_t id = transfers.AddUpload(u"a.bin", 100000);
    transfers.manager->ResumeFamily(id);
    ASSERT_TRUE(transfers.mailbox->writeStarted.Wait(20000));
    const JobFamily* family = transfers.manager->FindFamily(id);
    commands.Delete({id});
    // The pause has begun once the family reads paused; it holds the family lock while it
    // waits for the block in hand, so the family is watched without asking the manager.
    while (family->error.load() != E_ABORT) std::this_thread::yield();
    hold.Set();
    Settle();
    EXPECT_EQ(transfers.manager->FindFamily(id), nullptr);
    EXPECT_EQ(transfers.mailbox->Count("delete /src/a.bin"), 1u) << "the sent parts are deleted";
    EXPECT_LT(transfers.mailbox->Count("write"), 1000u) << "stopped after the block in hand";
    EXPECT_EQ(transfers.mailbox->Count("complete"), 0u);
    ASSERT_EQ(discarded.size(), 1000u) << "the prepared parts are let go";
    EXPECT_EQ(discarded.front(), "/tmp/part0");
}

TEST_F(FamilyCommandsTest, DeletePassesOverFamiliesAlreadyGone) {
    const int32_t first = transfers.AddUpload(u"a.bin", 100);
    const int32_t second = transfers.AddUpload(u"b.bin", 100);
    transfers.manager->ResumeFamily(first);
    ASSERT_TRUE(WaitState(first, FamilyState::Completed));
    ASSERT_TRUE(transfers.manager->RemoveFamily(first));  // cleared meanwhile
    commands.Delete({first, second});
    Settle();
    EXPECT_EQ(transfers.manager->FindFamily(second), nullptr) << "the next one still goes";
}

TEST_F(FamilyCommandsTest, AFailedFamilyStartsAgainAndPauseStopsAPendingOne) {
    transfers.mailbox->writeResults = {E_ACCESSDENIED};  // stops at once
    const int32_t failed = transfers.AddUpload(u"a.bin", 200);
    transfers.manager->ResumeFamily(failed);
    ASSERT_TRUE(WaitState(failed, FamilyState::Stopped));
    EXPECT_EQ(transfers.manager->FindFamily(failed)->error.load(), E_ACCESSDENIED);
    // The restarted family holds its first block until the other one has been paused.
    platform::Event hold(true, false);
    transfers.mailbox->holdWrites = &hold;
    const int32_t pending = transfers.AddUpload(u"b.bin", 100);
    commands.Start({failed, pending});
    commands.Pause({pending});
    Settle();
    hold.Set();
    ASSERT_TRUE(WaitState(failed, FamilyState::Completed));
    EXPECT_EQ(transfers.mailbox->Count("write a.bin"), 3u) << "the failed block again, then the rest";
    const JobFamily* paused = transfers.manager->FindFamily(pending);
    ASSERT_NE(paused, nullptr);
    EXPECT_EQ(paused->state.load(), FamilyState::Stopped);
    EXPECT_EQ(paused->error.load(), E_ABORT);
    commands.ClearCompleted({failed, pending});
    Settle();
    EXPECT_EQ(transfers.manager->FindFamily(failed), nullptr);
    EXPECT_NE(transfers.manager->FindFamily(pending), nullptr) << "only completed ones go";
}

// Two uploads meet a taken name; the answer to the first one's clash decides for both,
// whether the second has not run yet when the answer comes or has stopped on its own clash.
TEST_F(FamilyCommandsTest, AnAnswerForAllReachesTheFamilyThatRunsAfterIt) {
    struct Case {
        FamilyCommands::ClashAnswer answer;
        size_t overwrites;  // creations allowed to replace
        size_t writes;      // parts of the two clashing uploads sent
        FamilyState first;  // the state the first family ends in
        FamilyState second;
    };
    using Answer = FamilyCommands::ClashAnswer;
    const Case cases[] = {
        {Answer::SkipAll, 0, 0, FamilyState::Completed, FamilyState::Completed},
        {Answer::OverwriteAll, 2, 2, FamilyState::Completed, FamilyState::Completed},
        {Answer::Skip, 0, 0, FamilyState::Completed, FamilyState::Stopped},
        {Answer::Overwrite, 1, 1, FamilyState::Completed, FamilyState::Stopped},
        {Answer::Cancel, 0, 0, FamilyState::Stopped, FamilyState::Stopped},
    };
    for (const bool secondPending : {true, false}) {
        for (const Case& c : cases) {
            const int answer = static_cast<int>(c.answer);
            SCOPED_TRACE(std::string(secondPending ? "second pending" : "second stopped") + ", answer " +
                         std::to_string(answer));
            test::FakeTransfers clash;
            JobEventBridge events(*clash.manager, {});
            FamilyCommands answers(*clash.manager, events);
            clash.mailbox->existingNames = {u"a.bin", u"b.bin"};
            // One family runs at a time: an upload held in its write between the two keeps
            // the second pending until the answer has been given.
            platform::Event hold(true, false);
            const int32_t first = clash.AddUpload(u"a.bin", 100);
            std::vector<int32_t> order{first};
            if (secondPending) {
                clash.mailbox->holdWrites = &hold;
                order.push_back(clash.AddUpload(u"c.bin", 100));
            }
            const int32_t second = clash.AddUpload(u"b.bin", 100);
            order.push_back(second);
            clash.manager->ResumeFamilies(order);
            const auto waitStopped = [&](int32_t id) {
                for (;;) {
                    const uint64_t seen = events.EventCount();
                    const JobFamily* family = clash.manager->FindFamily(id);
                    if (family->state.load() == FamilyState::Stopped &&
                        family->error.load() == E_FILE_EXISTS) {
                        return;
                    }
                    ASSERT_TRUE(events.WaitForEventAfter(seen));
                }
            };
            waitStopped(first);
            if (secondPending) {
                ASSERT_TRUE(clash.mailbox->writeStarted.Wait(20000));
                ASSERT_EQ(clash.manager->FindFamily(second)->state.load(), FamilyState::Pending);
            } else {
                waitStopped(second);
            }
            answers.AnswerClash(first, c.answer, {first, second});
            std::promise<void> done;
            answers.After([&] { done.set_value(); });
            done.get_future().wait();
            hold.Set();
            // Whatever the families do next ends with their executors.
            for (const int32_t id : order) {
                for (;;) {
                    const uint64_t seen = events.EventCount();
                    const FamilyState state = clash.manager->FindFamily(id)->state.load();
                    if (state == FamilyState::Completed || state == FamilyState::Stopped) break;
                    ASSERT_TRUE(events.WaitForEventAfter(seen));
                }
            }
            EXPECT_EQ(clash.mailbox->Count("create /me@x/a.bin overwrite") +
                          clash.mailbox->Count("create /me@x/b.bin overwrite"),
                      c.overwrites);
            EXPECT_EQ(clash.mailbox->Count("write a.bin") + clash.mailbox->Count("write b.bin"), c.writes);
            EXPECT_EQ(clash.manager->FindFamily(first)->state.load(), c.first);
            EXPECT_EQ(clash.manager->FindFamily(second)->state.load(), c.second);
            if (c.answer == Answer::Cancel) {
                EXPECT_EQ(clash.manager->FindFamily(first)->error.load(), E_ABORT) << "paused";
            }
        }
    }
}

}  // namespace
}  // namespace harbolinth
