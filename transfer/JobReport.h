#pragma once

#include <cstdint>

namespace harbolinth {

enum class JobKind : int32_t { Directory = 1, File = 2 };

// What a job tells the manager. StageProgress: a long step of the job (packing,
// unpacking) has moved on; its value is the percentage (Job::StagePercent).
enum class ReportKind : int32_t {
    JobAdded = 1,
    JobFinished = 2,
    Progress = 3,
    Error = 4,
    StageProgress = 5,
};

// What the manager tells the job to do next.
enum class Verdict : int32_t { GoOn = 1, Retry = 2, Stop = 3, Skip = 4 };

enum class FamilyState : int32_t { Pending = 0, Stopped = 1, Running = 3, Completed = 5 };

// The user's answer to a name clash on the destination.
enum class OverwriteDecision : int32_t {
    Undecided = 0,
    OverwriteOnce = 1,
    OverwriteAll = 2,
    SkipOnce = 3,
    SkipAll = 4,
};

}  // namespace harbolinth
