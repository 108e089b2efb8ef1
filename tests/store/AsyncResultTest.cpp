/*
 * Tests AsyncResult, the reference-counted record of one asynchronous call. It starts Pending or
 * already Completed and leaves Pending once, through Complete or Abort. Its completion event
 * signals waiters, and it hands a payload to the caller. WaitPumping runs the hook set by
 * SetPumpOneMessageHook while it waits.
 */
#include <gtest/gtest.h>

#include <thread>

#include "store/AsyncResult.h"
#include "store/ItemListing.h"
#include "store/MessagePump.h"
#include "store/RefPtr.h"

namespace harbolinth {
namespace {

// Adopt takes over the reference the new record starts with, so the returned RefPtr holds a count
// of 1, as a later test confirms.
RefPtr<AsyncResult> MakeCall(AsyncState initial = AsyncState::Pending) {
    return RefPtr<AsyncResult>::Adopt(new AsyncResult(initial));
}

TEST(AsyncResultTest, LeavesPendingExactlyOnce) {
    struct Case {
        const char* name;
        void (*first)(AsyncResult&);
        void (*second)(AsyncResult&);
        AsyncState state;
        HRESULT result;
    };
    // Complete chooses the state from the code: success codes (non-negative, as with HRESULT, here
    // 0 and 1) give Completed, while E_FAIL and E_UNEXPECTED give Failed. Abort gives Cancelled
    // with E_ABORT. Whichever call comes first fixes both state and result.
    const Case cases[] = {
        {"complete success code 1", [](AsyncResult& r) { r.Complete(1); }, nullptr,
         AsyncState::Completed, 1},
        {"complete failure", [](AsyncResult& r) { r.Complete(E_FAIL); }, nullptr,
         AsyncState::Failed, E_FAIL},
        {"abort", [](AsyncResult& r) { r.Abort(); }, nullptr, AsyncState::Cancelled, E_ABORT},
        {"abort after complete changes nothing", [](AsyncResult& r) { r.Complete(0); },
         [](AsyncResult& r) { r.Abort(); }, AsyncState::Completed, 0},
        {"complete after abort changes nothing", [](AsyncResult& r) { r.Abort(); },
         [](AsyncResult& r) { r.Complete(0); }, AsyncState::Cancelled, E_ABORT},
        {"second complete changes nothing", [](AsyncResult& r) { r.Complete(E_UNEXPECTED); },
         [](AsyncResult& r) { r.Complete(0); }, AsyncState::Failed, E_UNEXPECTED},
    };
    for (const auto& c : cases) {
        auto call = MakeCall();
        // Wait(0) only polls, and returns false while the record is still Pending.
        EXPECT_FALSE(call->Wait(0)) << c.name;
        c.first(*call);
        if (c.second) c.second(*call);
        EXPECT_EQ(call->State(), c.state) << c.name;
        EXPECT_EQ(call->Result(), c.result) << c.name;
        // Any way out of Pending, including Abort, signals the completion event.
        EXPECT_TRUE(call->Wait(0)) << c.name;
    }
}

TEST(AsyncResultTest, RecordCreatedCompletedIsAlreadySignalled) {
    auto call = MakeCall(AsyncState::Completed);
    EXPECT_TRUE(call->Wait(0));
    // A record created Completed is signalled without any Complete call.
    EXPECT_TRUE(call->WaitPumping(0));
}

TEST(AsyncResultTest, WaitPumpingWithZeroTimeoutReturnsAtOnceWhenNotSet) {
    auto call = MakeCall();
    EXPECT_FALSE(call->WaitPumping(0));
    // With nothing completing the call, a 30 ms wait also times out and returns false.
    EXPECT_FALSE(call->WaitPumping(30));
}

TEST(AsyncResultTest, WaitPumpingPumpsThroughTheInstalledHookUntilCompleted) {
    auto call = MakeCall();
    int pumped = 0;
    // The hook receives the read end of the record's completion event and a wait bound of at most
    // 1000 ms. WaitPumping keeps calling it until the record is signalled, here on the third call.
    SetPumpOneMessageHook([&](int wakeFd, uint32_t maxWaitMs) {
        EXPECT_EQ(wakeFd, call->CompletionEvent().ReadFd());
        EXPECT_LE(maxWaitMs, 1000u);
        if (++pumped == 3) call->Complete(0);  // a message handler finishing the call
    });
    EXPECT_TRUE(call->WaitPumping(kWaitForever));
    // The hook is process-wide, so it is removed before other tests run.
    SetPumpOneMessageHook(nullptr);
    EXPECT_EQ(pumped, 3);
}

TEST(AsyncResultTest, PayloadReachesTheCallerOnlyFromACompletedCall) {
    auto completed = MakeCall();
    completed->SetPayload(std::make_unique<ItemListing>());
    completed->Complete(0);
    EXPECT_NE(completed->TakePayload<ItemListing>(), nullptr);
    EXPECT_EQ(completed->TakePayload<ItemListing>(), nullptr) << "taken once";

    auto aborted = MakeCall();
    aborted->Abort();
    aborted->SetPayload(std::make_unique<ItemListing>());  // an overtaken worker
    aborted->Complete(0);
    // Abort came first, so the later Complete changes nothing and the late payload is never handed
    // out.
    EXPECT_EQ(aborted->TakePayload<ItemListing>(), nullptr);
    // The untaken payload is freed with the record (LeakSanitizer would say otherwise).
}

TEST(AsyncResultTest, ReleasingOneOfTwoReferencesKeepsTheRecordUsable) {
    auto call = MakeCall();
    RefPtr<AsyncResult> second = call;
    // Copying a RefPtr adds a reference, and Reset drops one without freeing the record.
    EXPECT_EQ(call->RefCount(), 2);
    second.Reset();
    EXPECT_EQ(call->RefCount(), 1);
    call->Complete(0);
    EXPECT_TRUE(call->Wait(0));
}

TEST(AsyncResultTest, AbortRacingCompleteHasExactlyOneWinner) {
    for (int round = 0; round < 2000; ++round) {
        auto call = MakeCall();
        RefPtr<AsyncResult> workerRef = call;
        bool completeWon = false;
        bool abortWon = false;
        // The worker owns its own reference, moved into the lambda, the way a real worker would
        // keep the record alive.
        std::thread worker([&, ref = std::move(workerRef)] { completeWon = ref->Complete(5); });
        abortWon = call->Abort();
        worker.join();
        // Complete and Abort return whether they moved the record out of Pending. Exactly one may
        // win, and state and result must match the winner; 2000 rounds make both orders likely.
        ASSERT_NE(completeWon, abortWon);
        ASSERT_TRUE(call->Wait(0));
        if (completeWon) {
            ASSERT_EQ(call->State(), AsyncState::Completed);
            ASSERT_EQ(call->Result(), 5);
        } else {
            ASSERT_EQ(call->State(), AsyncState::Cancelled);
            ASSERT_EQ(call->Result(), E_ABORT);
        }
    }
}

}  // namespace
}  // namespace harbolinth
