/*
 * Owns every family and runs the manager thread. That thread starts an executor for each pending
 * family, up to a limit, and finishes each executor when its thread exits, marking the family
 * completed or stopped. Window commands take the family lock, change the state, save the family,
 * notify listeners and wake the manager thread. As every job's reporter, it judges errors into
 * stop, skip or retry verdicts and adds progress to the family's byte and run-time counters. Where
 * both locks are taken, familyLock_ comes first.
 */
#include "transfer/JobManager.h"

#include <algorithm>

#include "infra/log/LogMgr.h"
#include "platform/Clock.h"
#include "platform/EventWait.h"
#include "transfer/DirectoryJob.h"
#include "transfer/FileJob.h"
#include "transfer/JobExecutor.h"
#include "transfer/JobStore.h"

namespace harbolinth {
namespace {

constexpr HRESULT E_FILE_TOO_LARGE = MakeHResult(0x804F0009u);
constexpr HRESULT E_MAILBOX_FULL = MakeHResult(0x804F0007u);
constexpr HRESULT E_SKIP_QUIETLY = MakeHResult(0x80074240u);

}  // namespace

JobManager::JobManager(JobStore& store) : store_(store) {}

JobManager::~JobManager() {
    StopAndJoin();
}

int32_t JobManager::NextFamilyId() {
    // Pre-increment, so the first id handed out is 1.
    return ++familyCounter_;
}

int32_t JobManager::NextJobId() {
    return ++jobCounter_;
}

void JobManager::AddListener(JobFamilyEventListener* listener) {
    std::lock_guard lock(listenerLock_);
    listeners_.insert(listener);
}

void JobManager::RemoveListener(JobFamilyEventListener* listener) {
    std::lock_guard lock(listenerLock_);
    listeners_.erase(listener);
}

void JobManager::Notify(JobFamily& family, FamilyEvent event, Job* job, ReportKind kind,
                        Verdict verdict, HRESULT hr) {
    // Listeners are called with the listener lock held, so adding or removing one waits until a
    // notification has ended.
    std::lock_guard lock(listenerLock_);
    for (JobFamilyEventListener* listener : listeners_) {
        listener->OnJobFamilyEvent(family, event, job, kind, verdict, hr);
    }
}

bool JobManager::IsDuplicate(const JobFamily& family) {
    std::lock_guard lock(familyLock_);
    // A family is a duplicate of any not yet completed one with the same two stores and the same
    // source and destination paths.
    return std::any_of(families_.begin(), families_.end(), [&](const auto& entry) {
        const JobFamily& other = *entry.second;
        return other.state != FamilyState::Completed && other.source == family.source &&
               other.destination == family.destination && other.sourcePath == family.sourcePath &&
               other.destinationPath == family.destinationPath;
    });
}

HRESULT JobManager::CheckPaths(const JobFamily& family) {
    // The limit applies to every path a job will store, including the destination path it builds;
    // a folder's path gets the source name and a trailing '/'.
    const auto fits = [](const std::u16string& path) { return path.size() <= JobStore::kMaxPathLength; };
    if (!fits(family.sourcePath) || !fits(family.destinationPath)) return E_PATH_TOO_LONG;
    for (const auto& job : family.jobs) {
        bool fit = true;
        if (job->Kind() == JobKind::File) {
            const auto& file = static_cast<const FileJob&>(*job);
            fit = fits(file.sourceItem.path) && fits(file.destinationContainer.path) &&
                  fits(file.destinationContainer.path + file.sourceItem.name);
        } else {
            const auto& folder = static_cast<const DirectoryJob&>(*job);
            fit = fits(folder.sourceContainer.path) && fits(folder.destinationParent.path) &&
                  fits(folder.destinationParent.path + folder.sourceContainer.name + u"/");
        }
        if (!fit) return E_PATH_TOO_LONG;
    }
    return S_OK;
}

HRESULT JobManager::AddFamily(std::unique_ptr<JobFamily> family) {
    // A path cut short in a job file would name another file than the one transferred.
    const HRESULT paths = CheckPaths(*family);
    if (Failed(paths)) return paths;
    std::lock_guard lock(familyLock_);
    JobFamily& added = *family;
    // A family handed over as running is made pending, since only the manager thread starts
    // executors.
    if (added.state == FamilyState::Running) added.state = FamilyState::Pending;
    families_[added.id] = std::move(family);
    store_.SaveFamily(added);
    for (const auto& job : added.jobs) store_.SaveJob(*job);
    Notify(added, FamilyEvent::Added, nullptr, ReportKind::Progress, Verdict::GoOn, S_OK);
    wake_.Set();
    return S_OK;
}

JobFamily* JobManager::FindFamily(int32_t id) {
    std::lock_guard lock(familyLock_);
    const auto found = families_.find(id);
    return found == families_.end() ? nullptr : found->second.get();
}

bool JobManager::PauseLocked(int32_t id) {
    const auto found = families_.find(id);
    if (found == families_.end()) return false;
    JobFamily& family = *found->second;
    const FamilyState state = family.state;
    // A running family is stopped through its executor; its state becomes stopped or completed
    // later, when the manager thread finishes that executor.
    if (state == FamilyState::Running) {
        family.error = E_ABORT;
        JobExecutor* executor = nullptr;
        {
            std::lock_guard lock(executorLock_);
            const auto running = executors_.find(id);
            if (running != executors_.end()) executor = running->second.get();
        }
        // The manager thread cannot destroy the executor meanwhile: finishing it needs the
        // family lock, which is held here.
        if (executor) executor->Stop(1, platform::kInfinite);
        return true;
    }
    // A completed family cannot be paused; a pending one is stopped before any executor takes it.
    if (state != FamilyState::Pending && state != FamilyState::Stopped) return false;
    family.error = E_ABORT;
    family.state = FamilyState::Stopped;
    store_.SaveFamily(family);
    Notify(family, FamilyEvent::Changed, nullptr, ReportKind::Progress, Verdict::GoOn, S_OK);
    return true;
}

bool JobManager::ResumeLocked(int32_t id) {
    const auto found = families_.find(id);
    // Only a stopped family resumes. Its error and reason are cleared, and the wake lets the
    // manager thread start it.
    if (found == families_.end() || found->second->state != FamilyState::Stopped) return false;
    JobFamily& family = *found->second;
    family.error = S_OK;
    family.errorReason.clear();
    family.state = FamilyState::Pending;
    store_.SaveFamily(family);
    Notify(family, FamilyEvent::Changed, nullptr, ReportKind::Progress, Verdict::GoOn, S_OK);
    wake_.Set();
    return true;
}

bool JobManager::CancelLocked(int32_t id) {
    const auto found = families_.find(id);
    if (found == families_.end()) return false;
    JobFamily& family = *found->second;
    // Cancelling needs a stopped family and happens only once; the executor then runs Rollback
    // instead of Run on each remaining job.
    if (family.state != FamilyState::Stopped || family.cancel) return false;
    family.cancel = 1;
    family.state = FamilyState::Pending;
    store_.SaveFamily(family);
    Notify(family, FamilyEvent::Changed, nullptr, ReportKind::Progress, Verdict::GoOn, S_OK);
    wake_.Set();
    return true;
}

bool JobManager::RemoveLocked(int32_t id) {
    const auto found = families_.find(id);
    // Only completed families are removed.
    if (found == families_.end() || found->second->state != FamilyState::Completed) return false;
    std::unique_ptr<JobFamily> family = std::move(found->second);
    families_.erase(found);
    // Listeners hear of the removal while the family still exists; it is destroyed only after its
    // stored copy is removed.
    Notify(*family, FamilyEvent::Removed, nullptr, ReportKind::Progress, Verdict::GoOn, S_OK);
    store_.RemoveFamily(id);
    family.reset();
    wake_.Set();
    return true;
}

bool JobManager::PauseFamily(int32_t id) {
    std::lock_guard lock(familyLock_);
    return PauseLocked(id);
}

bool JobManager::ResumeFamily(int32_t id) {
    std::lock_guard lock(familyLock_);
    return ResumeLocked(id);
}

bool JobManager::CancelFamily(int32_t id) {
    std::lock_guard lock(familyLock_);
    return CancelLocked(id);
}

bool JobManager::RemoveFamily(int32_t id) {
    std::lock_guard lock(familyLock_);
    return RemoveLocked(id);
}

// The list forms hold the family lock across all ids. Single(id) is evaluated before `all`, so
// every id is tried even after one fails, and the result is true only when all succeeded.
#define HARBOLINTH_LIST_FORM(Name, Single)                   \
    bool JobManager::Name(const std::vector<int32_t>& ids) { \
        std::lock_guard lock(familyLock_);                   \
        bool all = true;                                     \
        for (int32_t id : ids) all = Single(id) && all;      \
        return all;                                          \
    }

HARBOLINTH_LIST_FORM(PauseFamilies, PauseLocked)
HARBOLINTH_LIST_FORM(ResumeFamilies, ResumeLocked)
HARBOLINTH_LIST_FORM(CancelFamilies, CancelLocked)
HARBOLINTH_LIST_FORM(RemoveFamilies, RemoveLocked)

#undef HARBOLINTH_LIST_FORM

void JobManager::GetActivity(int32_t& noneStopped, int32_t& noneRunning) {
    // The window thread asks this while transfers run; family states are atomic, but the
    // map itself is guarded.
    std::lock_guard lock(familyLock_);
    // The flags are only ever cleared here, so the caller sets both to nonzero first; a flag left
    // untouched means no family is in that state.
    for (const auto& [id, family] : families_) {
        const FamilyState state = family->state;
        if (state == FamilyState::Stopped) noneStopped = 0;
        if (state == FamilyState::Running) noneRunning = 0;
    }
}

bool JobManager::HasUnfinishedFamilies() {
    std::lock_guard lock(familyLock_);
    for (const auto& [id, family] : families_) {
        if (family->state != FamilyState::Completed) return true;
    }
    return false;
}

// ---- judging reports (executor thread) ----

Verdict JobManager::Report(Job& job, ReportKind kind, int64_t value) {
    JobFamily& family = job.Family();
    if (kind == ReportKind::Error) return JudgeError(job, static_cast<HRESULT>(value));
    // A step that is still running has not succeeded yet: the retry count stays.
    if (kind == ReportKind::StageProgress) {
        Notify(family, FamilyEvent::Changed, &job, kind, Verdict::GoOn, S_OK);
        return Verdict::GoOn;
    }
    // Any report other than an error or stage progress means a step got through, which ends a run
    // of retries.
    if (family.retryCount != 0) {
        LogDebug(LogMgr::Instance(), "", "retry job succeeded");
        family.retryCount = 0;
    }
    if (kind == ReportKind::Progress) {
        // A negative value, as FetchAgain reports, wraps in the unsigned cast, and the unsigned
        // addition then lowers bytesDone by that amount.
        family.bytesDone += static_cast<uint64_t>(value);
        CountRunTime(family);
        store_.SaveFamily(family);
    }
    Notify(family, FamilyEvent::Changed, &job, kind, Verdict::GoOn, S_OK);
    return Verdict::GoOn;
}

Verdict JobManager::JudgeError(Job& job, HRESULT hr) {
    JobFamily& family = job.Family();
    const auto stop = [&] {
        family.error = hr;
        Notify(family, FamilyEvent::Changed, &job, ReportKind::Error, Verdict::Stop, hr);
        return Verdict::Stop;
    };
    const auto announcedSkip = [&] {
        Notify(family, FamilyEvent::Changed, &job, ReportKind::Error, Verdict::GoOn, hr);
        return Verdict::Skip;
    };
    // A missing or too-large file is skipped in a folder transfer, so the rest of the tree goes
    // on, but it stops a single-file transfer.
    if (hr == E_FILE_NOT_FOUND || hr == E_FILE_TOO_LARGE) {
        return family.IsFolderTransfer() ? announcedSkip() : stop();
    }
    // A server without STLS/STARTTLS does not grow it between tries: the user decides.
    if (hr == E_MAIL_TLS_REQUIRED) return stop();
    // An untrusted certificate stays untrusted however often it is tried: the user decides.
    // A mail another client deleted does not come back either. A refused password is
    // refused again, and providers lock an account after a few refused logins in a row.
    if (hr == E_ACCESSDENIED || hr == E_MAILBOX_FULL || hr == E_SMTP_CONNECT_FAILED ||
        hr == E_MAIL_MESSAGE_REFUSED || hr == E_MAIL_CERTIFICATE_UNTRUSTED || hr == E_MAIL_GONE ||
        hr == E_MAIL_LOGON_REFUSED) {
        return stop();
    }
    // A hostile archive is as hostile the next time: unpacking a bomb again only repeats it.
    if (hr == E_UNSAFE_ARCHIVE || hr == E_ARCHIVE_TOO_LARGE) return stop();
    // A stored mail that fails its hash is fetched with the same bytes every time.
    if (hr == E_CONTENT_MISMATCH) return stop();
    // A name clash is skipped without an error notification when the user chose to skip, and a
    // once-only choice is consumed atomically. With no skip decision, the family stops so the user
    // can answer.
    if (hr == E_FILE_EXISTS) {
        OverwriteDecision once = OverwriteDecision::SkipOnce;
        if (family.overwrite.compare_exchange_strong(once, OverwriteDecision::Undecided)) {
            return Verdict::Skip;
        }
        if (once == OverwriteDecision::SkipAll) return Verdict::Skip;
        return stop();
    }
    // The code is recorded in the family error, yet the job is skipped and the family goes on.
    if (hr == E_SKIP_QUIETLY) {
        family.error = hr;
        return announcedSkip();
    }
    // Every error not judged above is taken as transient.
    return RetryOrStop(job, hr);
}

Verdict JobManager::RetryOrStop(Job& job, HRESULT hr) {
    JobFamily& family = job.Family();
    family.error = hr;
    // Retries are counted per family. The count returns to zero on the next successful report, or
    // when the limit is reached and the family stops.
    if (family.retryCount < kRetryLimit) {
        LogWarn(LogMgr::Instance(), "", "job error [%08X], retrying...", static_cast<unsigned>(hr));
        family.retryCount += 1;
        Notify(family, FamilyEvent::Changed, &job, ReportKind::Error, Verdict::Retry, hr);
        return Verdict::Retry;
    }
    family.retryCount = 0;
    LogDebug(LogMgr::Instance(), "", "retry job failed, stopped");
    Notify(family, FamilyEvent::Changed, &job, ReportKind::Error, Verdict::Stop, hr);
    return Verdict::Stop;
}

void JobManager::CountRunTime(JobFamily& family) {
    const uint64_t now = platform::SystemTimeAsFileTime();
    // A clock that moved back yields zero instead of wrapping.
    const uint64_t runTime = now > family.runStartTime ? now - family.runStartTime : 0;
    // Only growth since the last count is added, so the same time is never counted twice. Calls 10
    // s and 15 s after the start add 10 s and then 5 s.
    if (runTime > family.currentRunTime) {
        family.accumulatedRunTime += runTime - family.currentRunTime;
    }
    family.currentRunTime = runTime;
}

// ---- the manager thread ----

void JobManager::StartPendingExecutors() {
    // Called with both locks held. The JobExecutor constructor marks its family running, so each
    // turn finds a different pending family; the loop ends when none is pending or the limit is
    // reached.
    while (executors_.size() < families_.size() && executors_.size() < kExecutorLimit) {
        const auto pending = std::find_if(families_.begin(), families_.end(), [](const auto& entry) {
            return entry.second->state == FamilyState::Pending;
        });
        if (pending == families_.end()) return;
        JobFamily& family = *pending->second;
        // Each executor gets the retry delay current when it starts.
        JobEnvironment environment{*this, store_, retryDelayMs_.load()};
        auto executor = std::make_unique<JobExecutor>(family, environment, store_);
        JobExecutor& started = *executor;
        executors_[family.id] = std::move(executor);
        started.Start();
    }
}

void JobManager::FinishExecutor(std::unique_ptr<JobExecutor> executor) {
    JobFamily& family = executor->Family();
    // Joins the thread before the family is touched, so no job runs while its state and counters
    // are updated.
    executor->Stop(1, platform::kInfinite);
    // The last step after the last progress report (a download's unpacking, an upload's
    // logout) is part of the family's running time too.
    CountRunTime(family);
    // A queue emptied by running or by rolling back completes the family. Jobs left over mean it
    // was paused, stopped by an error or interrupted.
    family.state = family.jobs.empty() ? FamilyState::Completed : FamilyState::Stopped;
    store_.SaveFamily(family);
    Notify(family, FamilyEvent::Changed, nullptr, ReportKind::Progress, Verdict::GoOn, S_OK);
}

int32_t JobManager::Run() {
    for (;;) {
        // The wait list is rebuilt each pass: index 0 is the manager's stop, 1 the wake, and from
        // 2 on the exit event of each executor, in the order of `ids`.
        std::vector<platform::Event*> events{&StopEvent(), &wake_};
        std::vector<int32_t> ids;
        {
            std::lock_guard families(familyLock_);
            std::lock_guard executors(executorLock_);
            // No new executor starts once shutdown has begun.
            if (!StopEvent().IsSet()) StartPendingExecutors();
            for (auto& [id, executor] : executors_) {
                events.push_back(&executor->ExitedEvent());
                ids.push_back(id);
            }
        }
        // Waited without locks, so commands and executor reports can take the family lock
        // meanwhile.
        const int signalled = platform::WaitAny(events, platform::kInfinite);
        if (signalled == 0) break;
        if (signalled == 1) {
            // A wake only makes the next pass start any pending families.
            wake_.Reset();
            continue;
        }
        std::lock_guard families(familyLock_);
        std::lock_guard executors(executorLock_);
        // The id is the one recorded with the signalled event when the list was built.
        const auto ended = executors_.find(ids[signalled - 2]);
        if (ended == executors_.end()) continue;
        std::unique_ptr<JobExecutor> executor = std::move(ended->second);
        executors_.erase(ended);
        FinishExecutor(std::move(executor));
    }
    std::lock_guard families(familyLock_);
    std::lock_guard executors(executorLock_);
    // Every executor is told to stop before any is finished, so they wind down together instead of
    // one after another.
    for (auto& [id, executor] : executors_) executor->Stop(0, 0);
    while (!executors_.empty()) {
        std::unique_ptr<JobExecutor> executor = std::move(executors_.begin()->second);
        executors_.erase(executors_.begin());
        FinishExecutor(std::move(executor));
    }
    return 0;
}

}  // namespace harbolinth
