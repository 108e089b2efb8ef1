#pragma once

#include <cstdint>

namespace harbolinth {

class Job;

// The only way a job reaches the job store. Failures are the store's business: nothing
// is reported back.
class IJobStorage {
public:
    virtual ~IJobStorage() = default;
    virtual void SaveJob(const Job& job) = 0;
    virtual void RemoveJob(int32_t familyId, int32_t jobId) = 0;
};

}  // namespace harbolinth
