#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Event.h"
#include "store/ITreeStoreRemote.h"
#include "store/ResultCodes.h"
#include "transfer/JobEnvironment.h"
#include "transfer/JobReport.h"

namespace harbolinth {

class JobFamily;

// One step of a transfer family. Jobs never touch files or mails themselves: they drive
// the two drives through ITreeStoreRemote and keep both TreeStores current.
//
// Run and Rollback are called only on the family's executor thread with that thread's
// stop event, and return promptly once it is set: 1 when the job is done and can be
// destroyed, 0 when it was interrupted and stays queued.
class Job {
public:
    Job(JobKind kind, int32_t id, JobFamily* family);
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    virtual int32_t Run(platform::Event& stop, JobEnvironment& environment) = 0;
    virtual int32_t Rollback(platform::Event& stop, JobEnvironment& environment) = 0;

    JobKind Kind() const { return kind_; }
    int32_t Id() const { return id_; }
    JobFamily& Family() const { return *family_; }
    void SetFamily(JobFamily* family) { family_ = family; }
    // How far the long work of the step now running has got (packing, unpacking), in
    // percent; -1 while nothing says. Listeners read it on a StageProgress report.
    int32_t StagePercent() const { return stagePercent_.load(); }

protected:
    static constexpr int32_t kInterrupted = 0;
    static constexpr int32_t kDone = 1;
    static constexpr int32_t kNextPass = -1;  // a stage moved on or is retried: loop again

    // Waits for a handed-out call or the stop event; a stop aborts the call, whose
    // outcome then reads E_ABORT. Returns the outcome (S_OK for no call).
    static HRESULT AwaitCall(ITreeStoreRemote& remote, ITreeStoreRemote::Out& call,
                             platform::Event& stop);
    // The same for a call that may run long: how far it got is passed on to the manager as
    // it moves (StageProgress), so the user sees the step move from its start.
    HRESULT AwaitCallReporting(ITreeStoreRemote& remote, ITreeStoreRemote::Out& call,
                               platform::Event& stop, JobEnvironment& environment);

    // A failed step, judged by the manager: stop (kInterrupted, stop event set), skip when
    // allowed (kDone, the job removed and reported finished), otherwise wait before the
    // stage runs again (kNextPass, or kInterrupted when the wait is cut by a stop).
    // reason: the far side's words for the failure (FailureText), kept with the family.
    int32_t OnFailure(HRESULT hr, platform::Event& stop, JobEnvironment& environment,
                      bool skipAllowed, const std::string& reason = {});
    // The failure text of a handed-out call, empty for none.
    static std::string FailureTextOf(const ITreeStoreRemote::Out& call);
    // The job is over: its file goes and the manager hears it finished.
    int32_t Finish(JobEnvironment& environment);
    void ReportProgress(JobEnvironment& environment, int64_t bytes);

private:
    JobKind kind_;
    int32_t id_;
    JobFamily* family_;
    std::atomic<int32_t> stagePercent_{-1};
};

}  // namespace harbolinth
