/*
 * Implements the waiting, failure and finishing steps shared by the jobs. Calls handed out by a
 * drive are waited on together with the stop event. A failure goes to the reporter for a verdict:
 * stop, finish as skipped, or run the stage again after the retry delay. Finish removes the stored
 * job before reporting it finished.
 */
#include "transfer/Job.h"

#include "platform/EventWait.h"
#include "transfer/JobFamily.h"

namespace harbolinth {

Job::Job(JobKind kind, int32_t id, JobFamily* family) : kind_(kind), id_(id), family_(family) {}

namespace {

// How often a long call is asked how far it got: often enough for a progress line that
// moves smoothly, rarely enough to cost nothing.
constexpr uint32_t kProgressPollMs = 200;

}  // namespace

HRESULT Job::AwaitCallReporting(ITreeStoreRemote& remote, ITreeStoreRemote::Out& call,
                                platform::Event& stop, JobEnvironment& environment) {
    // Reset so that no percent of an earlier step shows for this one.
    stagePercent_ = -1;
    if (!call) return S_OK;
    // Each timeout polls the call's progress and reports only a changed percent; the loop ends on
    // completion or on a stop.
    while (platform::WaitAny({&stop, &call->CompletionEvent()}, kProgressPollMs) ==
           platform::kWaitTimeout) {
        const int32_t percent = call->Progress();
        if (percent == stagePercent_.load()) continue;
        stagePercent_ = percent;
        environment.reporter.Report(*this, ReportKind::StageProgress, percent);
    }
    // Returns at once for a completed call, and aborts the call when it was the stop that ended
    // the polling.
    return AwaitCall(remote, call, stop);
}

HRESULT Job::AwaitCall(ITreeStoreRemote& remote, ITreeStoreRemote::Out& call,
                       platform::Event& stop) {
    if (!call) return S_OK;
    const int signalled =
        platform::WaitAny({&stop, &call->CompletionEvent()}, platform::kInfinite);
    // Index 0 is the stop event; a call that completed just as the stop came is not aborted.
    if (signalled == 0 && call->IsPending()) {
        remote.Abort(call.Get());
        // The abort is waited out, so the outcome read next is final.
        call->Wait(platform::kInfinite);
    }
    return call->Outcome();
}

std::string Job::FailureTextOf(const ITreeStoreRemote::Out& call) {
    return call ? call->FailureText() : std::string();
}

int32_t Job::OnFailure(HRESULT hr, platform::Event& stop, JobEnvironment& environment,
                       bool skipAllowed, const std::string& reason) {
    // Stored before the report, so listeners told of the error find its reason.
    family_->errorReason = reason;
    const Verdict verdict = environment.reporter.Report(*this, ReportKind::Error, hr);
    if (verdict == Verdict::Stop) {
        stop.Set();
        return kInterrupted;
    }
    if (verdict == Verdict::Skip && skipAllowed) return Finish(environment);
    // Any other verdict, or a skip where none is allowed, waits the retry delay; a stop arriving
    // during that wait interrupts.
    if (stop.Wait(environment.retryDelayMs)) return kInterrupted;
    return kNextPass;
}

int32_t Job::Finish(JobEnvironment& environment) {
    environment.storage.RemoveJob(family_->id, id_);
    environment.reporter.Report(*this, ReportKind::JobFinished, 0);
    return kDone;
}

void Job::ReportProgress(JobEnvironment& environment, int64_t bytes) {
    environment.reporter.Report(*this, ReportKind::Progress, bytes);
}

}  // namespace harbolinth
