#pragma once

#include <cstdint>

#include "transfer/JobReport.h"

namespace harbolinth {

class Job;

// The only way a job reaches the job manager: every step reports, and the job acts on the
// verdict. For progress the value is the bytes just completed, for errors the HRESULT, for
// stage progress the percentage of the long step that runs.
class IJobReporter {
public:
    virtual ~IJobReporter() = default;
    virtual Verdict Report(Job& job, ReportKind kind, int64_t value) = 0;
    // Ids of jobs a folder job creates while it expands.
    virtual int32_t NextJobId() = 0;
};

}  // namespace harbolinth
