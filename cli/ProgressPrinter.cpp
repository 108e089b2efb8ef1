/*
 * Turns the job manager's events into terminal lines and into per-family outcomes that the waiting
 * thread reads. One mutex guards every per-family record, because events arrive on the job
 * manager's thread while WaitForAll, TakeNameClashes and OutcomeOf run on the command's thread. A
 * family must first be announced with Track, since events for unknown ids are dropped. Finish and
 * Refused mark a record ended and notify the condition variable. A watched name clash notifies
 * without ending the record, and TakeNameClashes hands it out once and resets its outcome for the
 * resumed run.
 */
#include "cli/ProgressPrinter.h"

#include <algorithm>
#include <utility>

#include "cli/Console.h"
#include "cli/ErrorText.h"
#include "platform/Clock.h"
#include "transfer/JobFamily.h"
#include "transfer/StepClock.h"

namespace harbolinth {

namespace {

// The terminal's name of a step.
const char* StepName(StepKind kind) {
    switch (kind) {
        case StepKind::Preparing: return "准备";
        case StepKind::Packing: return "压缩";
        case StepKind::Connecting: return "连接";
        case StepKind::Sending: return "发送";
        case StepKind::Receiving: return "下载";
        case StepKind::Unpacking: return "解压";
        case StepKind::Finishing: return "完成中";
    }
    // Reached only for a value outside the listed cases; the line then shows no step name.
    return "";
}

}  // namespace

ProgressPrinter::ProgressPrinter(Console& console) : console_(console) {}

void ProgressPrinter::Track(int32_t familyId, std::string label, uint64_t bytes, Verify verify) {
    std::lock_guard lock(mutex_);
    // operator[] creates the record, or reuses an existing one with the same id, which keeps its
    // clock and outcome.
    Tracked& tracked = families_[familyId];
    tracked.label = std::move(label);
    tracked.bytes = bytes;
    tracked.verify = std::move(verify);
}

void ProgressPrinter::Refused(int32_t familyId, HRESULT error) {
    std::lock_guard lock(mutex_);
    Tracked& tracked = families_[familyId];
    // Marked ended here because no event will ever arrive for a family the job manager did not
    // take; without this, WaitForAll would never see it end.
    tracked.ended = true;
    tracked.outcome = Outcome{false, error, {}};
    console_.PrintError("失败：" + tracked.label + "：" + ErrorText::Describe(error));
    ended_.notify_all();
}

void ProgressPrinter::WaitForAll() {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the mutex on each wakeup. With no tracked families, all_of is
    // true and the wait returns at once.
    ended_.wait(lock, [this] {
        const bool clash = std::any_of(families_.begin(), families_.end(),
                                       [](const auto& entry) { return entry.second.nameClash; });
        return clash || std::all_of(families_.begin(), families_.end(),
                                    [](const auto& entry) { return entry.second.ended; });
    });
}

void ProgressPrinter::WatchNameClashes() {
    std::lock_guard lock(mutex_);
    watchNameClashes_ = true;
}

std::vector<int32_t> ProgressPrinter::TakeNameClashes() {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> ids;
    for (auto& [id, tracked] : families_) {
        // exchange reads and clears the flag in one step, so each clash is handed out only once.
        if (!std::exchange(tracked.nameClash, false)) continue;
        // Resetting the outcome keeps an error reported before the stop from failing the family if
        // it completes after being resumed.
        tracked.outcome = Outcome{};
        ids.push_back(id);
    }
    return ids;
}

ProgressPrinter::Outcome ProgressPrinter::OutcomeOf(int32_t familyId) {
    std::lock_guard lock(mutex_);
    const auto found = families_.find(familyId);
    return found == families_.end() ? Outcome{} : found->second.outcome;
}

void ProgressPrinter::OnJobFamilyEvent(JobFamily& family, FamilyEvent event, Job* job,
                                       ReportKind kind, Verdict verdict, HRESULT hr) {
    std::lock_guard lock(mutex_);
    const auto found = families_.find(family.id);
    // An ended family is skipped, so no event that comes after Finish or Refused can print a
    // second final line.
    if (found == families_.end() || found->second.ended) return;
    Tracked& tracked = found->second;
    if (job) {
        // A retried step is no failure yet; anything else reported as an error is one,
        // also the skips that leave the family to complete without the file.
        if (kind == ReportKind::Error) {
            // Stage-progress reports leave the retry flag as it is; any other non-error report
            // clears it.
            tracked.retrying = verdict == Verdict::Retry;
            if (verdict != Verdict::Retry) {
                tracked.outcome.error = hr;
                tracked.outcome.reason = family.errorReason;
            }
        } else if (kind != ReportKind::StageProgress) {
            tracked.retrying = false;
        }
        ShowProgress(tracked, *job);
        return;
    }
    // Only a state change can end a family; other family events are ignored.
    if (event != FamilyEvent::Changed) return;
    const FamilyState state = family.state.load();
    // Checked before Finish, so the clashing family is not marked ended and stays open for the
    // decision.
    if (state == FamilyState::Stopped && watchNameClashes_ && family.error == E_FILE_EXISTS) {
        tracked.nameClash = true;
        ended_.notify_all();
        return;
    }
    if (state == FamilyState::Completed || state == FamilyState::Stopped) Finish(family, tracked);
}

void ProgressPrinter::ShowProgress(Tracked& tracked, Job& job) {
    if (!console_.OutputIsTerminal()) return;
    const TransferStep step = TransferStep::Of(job);
    // Negative figures mean the clock cannot tell yet, and they are left out of the line.
    const StepClock::Figures figures =
        tracked.clock.Observe(step, tracked.bytes, platform::MonotonicMillis());
    std::string line = tracked.label + "  " + StepName(step.kind);
    // Truncated, not rounded: a share of 0.999 shows as 99%.
    if (figures.hasShare) line += " " + std::to_string(static_cast<int>(step.share * 100.0)) + "%";
    if (figures.bytesPerSecond >= 0.0) {
        line += "  " + HumanSize(static_cast<uint64_t>(figures.bytesPerSecond)) + "/s";
    }
    if (figures.secondsLeft >= 0) {
        line += "  剩余 " + HumanDuration(static_cast<uint64_t>(figures.secondsLeft));
    } else if (figures.hasShare) {
        // The share is known but the time left is not yet, so a placeholder keeps the line's
        // shape.
        line += "  剩余 --:--";
    }
    if (tracked.retrying) line += "  （出错，正在重试）";
    console_.ShowProgress(line);
}

void ProgressPrinter::Finish(JobFamily& family, Tracked& tracked) {
    Outcome& outcome = tracked.outcome;
    // A stopped family whose jobs recorded no error takes the family's error, or E_FAIL if that is
    // a success too, so a stop is never reported as done.
    if (family.state.load() == FamilyState::Stopped && Succeeded(outcome.error)) {
        outcome.error = family.error.load();
        if (Succeeded(outcome.error)) outcome.error = E_FAIL;
    }
    // Verify runs only when nothing has failed so far, and its result replaces the success.
    if (Succeeded(outcome.error) && tracked.verify) outcome.error = tracked.verify();
    outcome.succeeded = Succeeded(outcome.error);
    tracked.ended = true;
    // S_FALSE is a success code, so succeeded is true here but no line is printed.
    if (outcome.error == S_FALSE) {
        // Told already by whoever skipped it.
    } else if (outcome.succeeded) {
        // The family's own running time: packing before the first mail and unpacking after
        // the last one count as much as the mails.
        const uint64_t seconds = RoundedSeconds(family.accumulatedRunTime);
        console_.Print("完成：" + tracked.label + "（" + HumanSize(tracked.bytes) + "，用时 " +
                       HumanDuration(seconds) + "）");
    } else {
        console_.PrintError("失败：" + tracked.label + "：" + FailureText(outcome));
    }
    ended_.notify_all();
}

std::string ProgressPrinter::FailureText(const Outcome& outcome) {
    std::string text = ErrorText::Describe(outcome.error);
    if (!outcome.reason.empty()) text += "：服务器答复：" + outcome.reason;
    return text;
}

std::string ProgressPrinter::HumanSize(uint64_t bytes) {
    return harbolinth::HumanSize(bytes);
}

std::string ProgressPrinter::HumanDuration(uint64_t seconds) {
    return harbolinth::HumanDuration(seconds);
}

}  // namespace harbolinth
