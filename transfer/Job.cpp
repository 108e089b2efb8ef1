#include "transfer/Job.h"

#include "platform/EventWait.h"
#include "transfer/JobFamily.h"

namespace harbolinth {

Job::Job(JobKind kind, int32_t id, JobFamily* family) : kind_(kind), id_(id), family_(family) {}

HRESULT Job::AwaitCall(ITreeStoreRemote& remote, ITreeStoreRemote::Out& call,
                       platform::Event& stop) {
    if (!call) return S_OK;
    const int signalled =
        platform::WaitAny({&stop, &call->CompletionEvent()}, platform::kInfinite);
    if (signalled == 0 && call->IsPending()) {
        remote.Abort(call.Get());
        call->Wait(platform::kInfinite);
    }
    return call->Outcome();
}

int32_t Job::OnFailure(HRESULT hr, platform::Event& stop, JobEnvironment& environment,
                       bool skipAllowed) {
    const Verdict verdict = environment.reporter.Report(*this, ReportKind::Error, hr);
    if (verdict == Verdict::Stop) {
        stop.Set();
        return kInterrupted;
    }
    if (verdict == Verdict::Skip && skipAllowed) return Finish(environment);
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
