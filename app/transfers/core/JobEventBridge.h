#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "app/transfers/core/FamilySnapshot.h"
#include "transfer/JobFamilyEventListener.h"

namespace harbolinth {

class JobManager;

// Carries the job manager's events to the window thread. The manager calls listeners
// under its own locks on whichever thread caused the event, so the listener only copies a
// snapshot into a queue and, when the queue was empty, asks the window thread to come and
// take it (`wake`, which must only post). Many events between two visits of the window
// thread thus cost one wake-up.
//
// Whoever waits for a family to change on a worker thread (a pause, a cancel) waits here
// for the next event without holding any lock the listener needs.
//
// Registers itself with the job manager for its lifetime; after the destructor returns no
// listener call is running or will come.
class JobEventBridge : public JobFamilyEventListener {
public:
    using Wake = std::function<void()>;

    JobEventBridge(JobManager& jobs, Wake wake);
    ~JobEventBridge() override;
    JobEventBridge(const JobEventBridge&) = delete;
    JobEventBridge& operator=(const JobEventBridge&) = delete;

    void OnJobFamilyEvent(JobFamily& family, FamilyEvent event, Job* job, ReportKind kind,
                          Verdict verdict, HRESULT hr) override;

    // The events since the last call, oldest first.
    std::vector<FamilySnapshot> Take();

    // Counts every event; a worker reads it, looks at the families, and if it must wait,
    // waits until the count moves past what it read (or the bridge is closed).
    uint64_t EventCount();
    // False once the bridge is closed.
    bool WaitForEventAfter(uint64_t seen);
    // Ends every wait, now and later: the window is going away.
    void Close();

private:
    JobManager& jobs_;
    Wake wake_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FamilySnapshot> queue_;
    bool wakePosted_ = false;
    uint64_t events_ = 0;
    bool closed_ = false;
};

}  // namespace harbolinth
