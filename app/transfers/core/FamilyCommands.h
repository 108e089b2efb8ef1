#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "infra/thread/TaskQueueThread.h"
#include "transfer/JobReport.h"

namespace harbolinth {

class JobEventBridge;
class JobFamily;
class JobManager;

// Carries out the transfer list's commands on a thread of its own, one after the other in
// the order given. Pausing a running family waits until its executor has finished the
// block in hand, which takes minutes on a slow link, and a delete waits for the pause and
// then the rollback: the window thread only hands the command over.
//
// Only the transfer list removes families, so a family found here stays until this
// thread removes it.
class FamilyCommands {
public:
    // The user's answer to a name clash.
    enum class ClashAnswer : int32_t {
        Overwrite = 1,     // 覆盖
        OverwriteAll = 2,  // 全部覆盖
        Skip = 3,          // 跳过
        SkipAll = 4,       // 全部跳过
        Cancel = 0,        // 取消, or the prompt closed
    };

    // Told the part files an upload had prepared once the upload is deleted: they hold the
    // file's content, and nothing will send them now.
    using DiscardParts = std::function<void(const std::vector<std::string>& partFiles)>;

    FamilyCommands(JobManager& jobs, JobEventBridge& events, DiscardParts discardParts = {});
    // Drops the commands not yet begun and waits for the one in hand: a pause in progress
    // still ends with its block.
    ~FamilyCommands();
    FamilyCommands(const FamilyCommands&) = delete;
    FamilyCommands& operator=(const FamilyCommands&) = delete;

    // Starts the stopped families among `ids`: paused ones and failed ones alike.
    void Start(std::vector<int32_t> ids);
    // Pauses the pending and running families among `ids`.
    void Pause(std::vector<int32_t> ids);
    // For each family in turn: pause it, roll back what it left unfinished, remove it. A
    // family already gone is passed over; one being rolled back is left to finish.
    void Delete(std::vector<int32_t> ids);
    // Removes the completed families among `ids`.
    void ClearCompleted(std::vector<int32_t> ids);
    // The answer to the clash of family `id`. An answer for all also goes to every family
    // of `listed` that is pending, running or stopped by a clash; cancelling pauses `id`.
    // Then every family of `listed` stopped by a clash is started again (except a
    // cancelled `id`), once those that are stopping have stopped.
    void AnswerClash(int32_t id, ClashAnswer answer, std::vector<int32_t> listed);

    // Runs `done` on this thread once every command given before it has been carried out.
    void After(std::function<void()> done);

private:
    void Post(std::function<void()> command);
    // Waits until the family's state satisfies `wanted`; false when it is gone or the
    // window is closing.
    bool WaitFor(int32_t id, const std::function<bool(FamilyState)>& wanted);
    void DeleteOne(int32_t id);
    // The part files of the uploads still queued in a family that no executor runs.
    static std::vector<std::string> PreparedParts(const JobFamily& family);

    JobManager& jobs_;
    JobEventBridge& events_;
    DiscardParts discardParts_;
    TaskQueueThread worker_;
};

}  // namespace harbolinth
