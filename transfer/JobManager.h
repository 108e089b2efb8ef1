#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "infra/thread/ThreadBase.h"
#include "platform/Event.h"
#include "store/ResultCodes.h"
#include "transfer/IJobReporter.h"
#include "transfer/JobFamily.h"
#include "transfer/JobFamilyEventListener.h"

namespace harbolinth {

class JobExecutor;
class JobStore;

// Owns every family, runs one at a time on an executor thread, judges every failure a
// job reports (retry, stop or skip) and tells the listeners of every change.
//
// Locks: the family lock before the executor lock; the listener lock alone, only around
// notifications. Every public operation may be called from any thread.
class JobManager : public ThreadBase, public IJobReporter {
public:
    static constexpr uint32_t kRetryLimit = 5;
    static constexpr size_t kExecutorLimit = 1;
    // What the user is told when a transfer is refused with E_PATH_TOO_LONG.
    static constexpr const char* kPathTooLongText = "路径长度超过260个字符，无法传输";

    explicit JobManager(JobStore& store);
    ~JobManager() override;

    int32_t NextFamilyId();
    int32_t NextJobId() override;
    void AddListener(JobFamilyEventListener* listener);
    void RemoveListener(JobFamilyEventListener* listener);

    bool IsDuplicate(const JobFamily& family);
    // S_OK, or E_PATH_TOO_LONG when a path of the family or of a job in its queue (as the
    // job will write it: a file's destination is its folder's path and its name) is longer
    // than the job files hold. The caller may ask before it adds the family.
    static HRESULT CheckPaths(const JobFamily& family);
    // Takes the family over. A family that fails CheckPaths is refused with its result: it
    // is destroyed, and nothing is saved or announced.
    HRESULT AddFamily(std::unique_ptr<JobFamily> family);
    JobFamily* FindFamily(int32_t id);
    bool PauseFamily(int32_t id);
    bool ResumeFamily(int32_t id);
    bool CancelFamily(int32_t id);
    bool RemoveFamily(int32_t id);
    bool PauseFamilies(const std::vector<int32_t>& ids);
    bool ResumeFamilies(const std::vector<int32_t>& ids);
    bool CancelFamilies(const std::vector<int32_t>& ids);
    bool RemoveFamilies(const std::vector<int32_t>& ids);

    // Each flag is cleared when at least one family is stopped (first) or running (second).
    void GetActivity(int32_t& noneStopped, int32_t& noneRunning);
    // Whether a family has not completed yet (waiting, running or stopped).
    bool HasUnfinishedFamilies();

    Verdict Report(Job& job, ReportKind kind, int64_t value) override;

    // Pause before a failed step is tried again (tests shorten it).
    void SetRetryDelay(uint32_t milliseconds) { retryDelayMs_ = milliseconds; }

protected:
    int32_t Run() override;

private:
    bool PauseLocked(int32_t id);
    bool ResumeLocked(int32_t id);
    bool CancelLocked(int32_t id);
    bool RemoveLocked(int32_t id);
    void StartPendingExecutors();  // under both locks
    void FinishExecutor(std::unique_ptr<JobExecutor> executor);  // under both locks
    void Notify(JobFamily& family, FamilyEvent event, Job* job, ReportKind kind, Verdict verdict,
                HRESULT hr);
    Verdict JudgeError(Job& job, HRESULT hr);
    Verdict RetryOrStop(Job& job, HRESULT hr);
    // Adds the time since the family's last count to its running time (executor thread,
    // or the manager thread once the executor has ended).
    static void CountRunTime(JobFamily& family);

    JobStore& store_;
    std::mutex listenerLock_;
    std::set<JobFamilyEventListener*> listeners_;
    std::mutex familyLock_;
    std::map<int32_t, std::unique_ptr<JobFamily>> families_;
    platform::Event wake_{true, false};
    std::mutex executorLock_;
    std::map<int32_t, std::unique_ptr<JobExecutor>> executors_;
    std::atomic<int32_t> familyCounter_{1};
    std::atomic<int32_t> jobCounter_{1};
    std::atomic<uint32_t> retryDelayMs_{1000};
};

}  // namespace harbolinth
