/*
 * The listener snapshots the family, then queues and counts it under the mutex. The window thread
 * drains the queue with Take, and workers wait on the condition variable for the count to move or
 * for Close.
 */
#include "app/transfers/core/JobEventBridge.h"

#include <utility>

#include "transfer/JobManager.h"

namespace harbolinth {

JobEventBridge::JobEventBridge(JobManager& jobs, Wake wake) : jobs_(jobs), wake_(std::move(wake)) {
    jobs_.AddListener(this);
}

JobEventBridge::~JobEventBridge() {
    // Taking the listener lock waits for a call in progress to return.
    jobs_.RemoveListener(this);
    Close();
}

void JobEventBridge::OnJobFamilyEvent(JobFamily& family, FamilyEvent event, Job* job,
                                      ReportKind kind, Verdict verdict, HRESULT hr) {
    FamilySnapshot snapshot = FamilySnapshot::Take(family, event, job, kind, verdict, hr);
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(snapshot));
        ++events_;
        // Only the first event after a Take posts a wake, because Take clears the flag; later
        // events ride on that wake.
        post = !std::exchange(wakePosted_, true);
    }
    changed_.notify_all();
    // Called after the lock is released.
    if (post && wake_) wake_();
}

std::vector<FamilySnapshot> JobEventBridge::Take() {
    std::lock_guard lock(mutex_);
    wakePosted_ = false;
    return std::exchange(queue_, {});
}

uint64_t JobEventBridge::EventCount() {
    std::lock_guard lock(mutex_);
    return events_;
}

bool JobEventBridge::WaitForEventAfter(uint64_t seen) {
    std::unique_lock lock(mutex_);
    // A closed bridge returns false at once, even when the count has moved.
    changed_.wait(lock, [&] { return closed_ || events_ != seen; });
    return !closed_;
}

void JobEventBridge::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace harbolinth
