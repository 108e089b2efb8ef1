#pragma once

#include "store/ResultCodes.h"
#include "transfer/JobReport.h"

namespace harbolinth {

class Job;
class JobFamily;

enum class FamilyEvent : int32_t { Added = 1, Removed = 2, Changed = 3 };

// Told of every change of a family. Calls arrive on whichever thread caused the event and
// must not block (the window layer queues them to its own thread).
class JobFamilyEventListener {
public:
    virtual ~JobFamilyEventListener() = default;
    virtual void OnJobFamilyEvent(JobFamily& family, FamilyEvent event, Job* job, ReportKind kind,
                                  Verdict verdict, HRESULT hr) = 0;
};

}  // namespace harbolinth
