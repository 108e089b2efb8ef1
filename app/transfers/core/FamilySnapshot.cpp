/*
 * Copies one family's event, progress counters, paths and error into a FamilySnapshot, plus the
 * named job's paths, size, time and step when there is one. State and error are atomics read once
 * each; the other fields are plain copies made on the calling thread.
 */
#include "app/transfers/core/FamilySnapshot.h"

#include "platform/Clock.h"
#include "transfer/DirectoryJob.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"

namespace harbolinth {

FamilySnapshot FamilySnapshot::Take(JobFamily& family, FamilyEvent event, Job* job,
                                    ReportKind kind, Verdict verdict, HRESULT result) {
    FamilySnapshot snapshot;
    snapshot.id = family.id;
    snapshot.event = event;
    snapshot.hasJob = job != nullptr;
    snapshot.kind = kind;
    snapshot.verdict = verdict;
    snapshot.result = result;
    // Stamped when the listener runs, not when the window takes it.
    snapshot.atMs = platform::MonotonicMillis();
    snapshot.download = family.IsDownload();
    snapshot.state = family.state.load();
    snapshot.error = family.error.load();
    // Any nonzero cancel value reads as cancelling.
    snapshot.cancelling = family.cancel != 0;
    snapshot.totalBytes = family.totalBytes;
    snapshot.bytesDone = family.bytesDone;
    snapshot.runTime = family.accumulatedRunTime;
    snapshot.sourcePath = family.sourcePath;
    snapshot.destinationPath = family.destinationPath;
    snapshot.errorReason = family.errorReason;
    // With no job, every job field keeps its default.
    if (!job) return snapshot;
    // Whatever is not a file job is read as a directory job.
    if (job->Kind() == JobKind::File) {
        const auto& file = static_cast<const FileJob&>(*job);
        // The destination item's own path names the local source while an upload's parts
        // are sent.
        snapshot.jobTargetPath = file.destinationContainer.path + file.sourceItem.name;
        snapshot.jobSourcePath = file.sourceItem.path;
        snapshot.jobSize = file.sourceItem.size;
        snapshot.jobTime = file.sourceItem.modifiedTime;
        snapshot.step = TransferStep::Of(file);
    } else {
        const auto& folder = static_cast<const DirectoryJob&>(*job);
        snapshot.jobIsFolder = true;
        snapshot.jobTargetPath = folder.createdContainer.path;
        snapshot.jobSourcePath = folder.sourceContainer.path;
    }
    return snapshot;
}

}  // namespace harbolinth
