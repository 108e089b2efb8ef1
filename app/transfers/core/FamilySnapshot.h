#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/ResultCodes.h"
#include "transfer/JobFamilyEventListener.h"
#include "transfer/JobReport.h"
#include "transfer/TransferStep.h"

namespace harbolinth {

// A copy of what the window shows of a family at one event, taken by the listener on the
// thread that caused the event: the window thread never reads a family itself (its
// counters are written by the executor thread, and the job manager's calls that would
// read them safely can wait minutes behind a pause). No password is copied.
struct FamilySnapshot {
    // The event.
    int32_t id = 0;
    FamilyEvent event = FamilyEvent::Changed;
    bool hasJob = false;
    ReportKind kind = ReportKind::Progress;
    Verdict verdict = Verdict::GoOn;
    HRESULT result = S_OK;
    uint64_t atMs = 0;  // monotonic time of the event

    // The family.
    bool download = false;
    FamilyState state = FamilyState::Stopped;
    HRESULT error = S_OK;
    bool cancelling = false;
    std::optional<uint64_t> totalBytes;
    uint64_t bytesDone = 0;
    uint64_t runTime = 0;  // accumulated running time, 100 ns units
    std::u16string sourcePath;
    std::u16string destinationPath;
    std::string errorReason;

    // The job, when the event names one: for a file job its target and the new object's
    // size and time (what a name clash or a finished job is about), for a folder job the
    // folder made. A file job's step says what the family is doing.
    bool jobIsFolder = false;
    std::u16string jobTargetPath;
    std::u16string jobSourcePath;
    uint64_t jobSize = 0;
    uint64_t jobTime = 0;  // FILETIME
    TransferStep step;

    // Called only by a listener, with the job manager's arguments.
    static FamilySnapshot Take(JobFamily& family, FamilyEvent event, Job* job, ReportKind kind,
                               Verdict verdict, HRESULT result);
};

}  // namespace harbolinth
