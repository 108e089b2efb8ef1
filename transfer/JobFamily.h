#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "store/ResultCodes.h"
#include "transfer/Job.h"
#include "transfer/JobReport.h"

namespace harbolinth {

class TreeStore;

// One user transfer action: a queue of jobs from one store to the other, with its state,
// counters and the user's overwrite decision. Owned by the job manager; it owns its jobs.
class JobFamily {
public:
    static constexpr size_t kPasswordSize = 256;

    JobFamily(int32_t familyId, TreeStore* sourceStore, TreeStore* destinationStore, bool download);
    ~JobFamily();
    JobFamily(const JobFamily&) = delete;
    JobFamily& operator=(const JobFamily&) = delete;

    bool IsDownload() const { return download; }
    // A folder transfer: its source path names a container.
    bool IsFolderTransfer() const { return !sourcePath.empty() && sourcePath.back() == u'/'; }
    // The password buffer as text (up to its first zero byte).
    std::string PasswordText() const;
    void SetPasswordText(const std::string& text);

    int32_t id;
    // Read by the window thread without the family lock while an executor runs the family.
    std::atomic<FamilyState> state{FamilyState::Stopped};
    int32_t cancel = 0;
    std::atomic<HRESULT> error{S_OK};
    // The far side's own words for the failure that stopped the family, when it gave any
    // (a mail server's refusal); shown beside the error. Written on the executor thread
    // before the stop is announced, cleared by a resume.
    std::string errorReason;
    // The window answers a name clash for every family at once, also for one that runs.
    std::atomic<OverwriteDecision> overwrite{OverwriteDecision::Undecided};
    TreeStore* source;
    TreeStore* destination;
    bool download;  // the source is the mailbox store
    std::u16string sourcePath;
    std::u16string destinationPath;
    std::array<char, kPasswordSize> password{};
    std::deque<std::unique_ptr<Job>> jobs;
    std::optional<uint64_t> totalBytes;
    uint64_t bytesDone = 0;
    uint32_t retryCount = 0;
    uint64_t creationTime = 0;       // FILETIME
    uint64_t runStartTime = 0;       // FILETIME
    uint64_t accumulatedRunTime = 0; // 100 ns units
    uint64_t currentRunTime = 0;     // 100 ns units since runStartTime
};

}  // namespace harbolinth
