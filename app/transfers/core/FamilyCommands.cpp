#include "app/transfers/core/FamilyCommands.h"

#include <utility>

#include "app/transfers/core/JobEventBridge.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobManager.h"

namespace harbolinth {

namespace {

bool IsActive(FamilyState state) {
    return state == FamilyState::Pending || state == FamilyState::Running;
}

OverwriteDecision DecisionOf(FamilyCommands::ClashAnswer answer) {
    return static_cast<OverwriteDecision>(answer);
}

}  // namespace

FamilyCommands::FamilyCommands(JobManager& jobs, JobEventBridge& events, DiscardParts discardParts)
    : jobs_(jobs), events_(events), discardParts_(std::move(discardParts)) {}

FamilyCommands::~FamilyCommands() {
    // A command that waits for a family ends with the bridge closed; the thread is joined
    // when worker_ goes.
    worker_.Stop();
    events_.Close();
}

void FamilyCommands::Post(std::function<void()> command) { worker_.Post(std::move(command)); }

bool FamilyCommands::WaitFor(int32_t id, const std::function<bool(FamilyState)>& wanted) {
    for (;;) {
        // Read before looking, so a change right after the look still ends the wait.
        const uint64_t seen = events_.EventCount();
        const JobFamily* family = jobs_.FindFamily(id);
        if (!family) return false;
        if (wanted(family->state.load())) return true;
        if (!events_.WaitForEventAfter(seen)) return false;
    }
}

void FamilyCommands::Start(std::vector<int32_t> ids) {
    Post([this, ids = std::move(ids)] {
        for (const int32_t id : ids) jobs_.ResumeFamily(id);
    });
}

void FamilyCommands::Pause(std::vector<int32_t> ids) {
    Post([this, ids = std::move(ids)] {
        for (const int32_t id : ids) {
            const JobFamily* family = jobs_.FindFamily(id);
            if (family && IsActive(family->state.load())) jobs_.PauseFamily(id);
        }
    });
}

void FamilyCommands::Delete(std::vector<int32_t> ids) {
    Post([this, ids = std::move(ids)] {
        for (const int32_t id : ids) DeleteOne(id);
    });
}

void FamilyCommands::DeleteOne(int32_t id) {
    JobFamily* family = jobs_.FindFamily(id);
    // Gone already (cleared, or deleted twice by quick clicks): the others still go.
    if (!family) return;
    // Being rolled back already: it completes on its own.
    if (family->cancel && IsActive(family->state.load())) return;
    if (IsActive(family->state.load())) {
        jobs_.PauseFamily(id);
        // The executor's end moves the family to stopped a moment after the pause returns.
        if (!WaitFor(id, [](FamilyState state) { return !IsActive(state); })) return;
    }
    std::vector<std::string> parts;
    if (family->state.load() == FamilyState::Stopped) {
        // No executor runs it now: its queue holds still.
        parts = PreparedParts(*family);
        if (family->cancel) {
            // Its rollback was paused: it is given up as it stands.
            family->state = FamilyState::Completed;
        } else {
            jobs_.CancelFamily(id);
            if (!WaitFor(id, [](FamilyState state) { return state == FamilyState::Completed; })) {
                return;
            }
        }
    }
    // Before the row goes: whoever sees it go may look into the working folder.
    if (discardParts_ && !parts.empty()) discardParts_(parts);
    if (family->state.load() == FamilyState::Completed) jobs_.RemoveFamily(id);
}

std::vector<std::string> FamilyCommands::PreparedParts(const JobFamily& family) {
    std::vector<std::string> parts;
    if (family.IsDownload()) return parts;
    for (const auto& job : family.jobs) {
        if (job->Kind() != JobKind::File) continue;
        const auto& file = static_cast<const FileJob&>(*job);
        parts.insert(parts.end(), file.sourceItem.partFiles.begin(), file.sourceItem.partFiles.end());
    }
    return parts;
}

void FamilyCommands::ClearCompleted(std::vector<int32_t> ids) {
    Post([this, ids = std::move(ids)] {
        for (const int32_t id : ids) {
            const JobFamily* family = jobs_.FindFamily(id);
            if (family && family->state.load() == FamilyState::Completed) jobs_.RemoveFamily(id);
        }
    });
}

void FamilyCommands::AnswerClash(int32_t id, ClashAnswer answer, std::vector<int32_t> listed) {
    Post([this, id, answer, listed = std::move(listed)] {
        const bool forAll = answer == ClashAnswer::OverwriteAll || answer == ClashAnswer::SkipAll;
        if (forAll) {
            for (const int32_t other : listed) {
                JobFamily* family = jobs_.FindFamily(other);
                if (!family) continue;
                const FamilyState state = family->state.load();
                if (IsActive(state) ||
                    (state == FamilyState::Stopped && family->error.load() == E_FILE_EXISTS)) {
                    family->overwrite = DecisionOf(answer);
                }
            }
        } else if (answer != ClashAnswer::Cancel) {
            if (JobFamily* family = jobs_.FindFamily(id)) family->overwrite = DecisionOf(answer);
        }
        const auto settled = [](FamilyState state) { return state != FamilyState::Running; };
        if (answer == ClashAnswer::Cancel && WaitFor(id, settled)) jobs_.PauseFamily(id);
        for (const int32_t other : listed) {
            if (answer == ClashAnswer::Cancel && other == id) continue;
            const JobFamily* family = jobs_.FindFamily(other);
            // A family the clash stops is still running until its executor has ended.
            if (!family || family->error.load() != E_FILE_EXISTS || !WaitFor(other, settled)) {
                continue;
            }
            if (family->error.load() == E_FILE_EXISTS) jobs_.ResumeFamily(other);
        }
    });
}

void FamilyCommands::After(std::function<void()> done) {
    Post(std::move(done));
}

}  // namespace harbolinth
