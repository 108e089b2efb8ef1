/*
 * Runs one family's queue on its own thread. Each pass takes the front job, runs it or, for a
 * cancelled family, rolls it back. An interrupted job goes back to the front, so it continues
 * first on the next run. The family's byte total is fixed once, after the folder jobs have all
 * expanded.
 */
#include "transfer/JobExecutor.h"

#include "platform/Clock.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobStore.h"

namespace harbolinth {

JobExecutor::JobExecutor(JobFamily& family, JobEnvironment environment, JobStore& store)
    : family_(family), environment_(environment), store_(store) {
    // The start time and a zero current run time are what CountRunTime measures from.
    family_.state = FamilyState::Running;
    family_.runStartTime = platform::SystemTimeAsFileTime();
    family_.currentRunTime = 0;
}

JobExecutor::~JobExecutor() {
    StopAndJoin();
}

void JobExecutor::EstablishTotalBytes() {
    // Computed only once per family, and never for an empty queue.
    if (family_.totalBytes || family_.jobs.empty()) return;
    if (family_.jobs.front()->Kind() != JobKind::File) return;
    // Folder jobs sit in front of file jobs, so from here on the queue holds files only.
    uint64_t total = 0;
    for (const auto& job : family_.jobs) {
        if (job->Kind() == JobKind::File) total += static_cast<const FileJob&>(*job).sourceItem.size;
    }
    family_.totalBytes = total;
    store_.SaveFamily(family_);
}

int32_t JobExecutor::Run() {
    platform::Event& stop = StopEvent();
    while (!family_.jobs.empty() && !stop.IsSet()) {
        EstablishTotalBytes();
        std::unique_ptr<Job> job = std::move(family_.jobs.front());
        family_.jobs.pop_front();
        const int32_t result =
            family_.cancel ? job->Rollback(stop, environment_) : job->Run(stop, environment_);
        // A finished job is destroyed when `job` leaves scope.
        if (result == 0) family_.jobs.push_front(std::move(job));
    }
    return 0;
}

}  // namespace harbolinth
