#pragma once

#include "infra/thread/ThreadBase.h"
#include "transfer/JobEnvironment.h"

namespace harbolinth {

class JobFamily;
class JobStore;

// Runs the jobs of one family, front of the queue first, until the queue is empty or the
// stop event is set. Lives for exactly one run of its family.
class JobExecutor : public ThreadBase {
public:
    JobExecutor(JobFamily& family, JobEnvironment environment, JobStore& store);
    ~JobExecutor() override;

    JobFamily& Family() const { return family_; }

protected:
    int32_t Run() override;

private:
    void EstablishTotalBytes();

    JobFamily& family_;
    JobEnvironment environment_;
    JobStore& store_;
};

}  // namespace harbolinth
