#include "cli/ProgressPrinter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "cli/Console.h"
#include "cli/ErrorText.h"
#include "platform/Clock.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"

namespace harbolinth {

namespace {

// A step of a file job as the user sees it: its name, how far it is (0..1; negative while
// unknown) and whether the file's bytes travel in it (then a speed is shown).
struct Step {
    const char* name;
    double share;
    bool travels;
};

// The share of a file job's parts that are done, 0 before its parts are known.
double DoneShare(const FileJob& file) {
    if (file.stage >= FileJob::kComplete) return 1.0;
    if (file.stage < FileJob::kTransfer || file.blocks.empty()) return 0.0;
    const auto done = std::count_if(file.blocks.begin(), file.blocks.end(),
                                    [](const auto& block) { return block.second != 0; });
    return static_cast<double>(done) / static_cast<double>(file.blocks.size());
}

Step CurrentStep(const Job& job) {
    const auto* file = dynamic_cast<const FileJob*>(&job);
    if (!file) return {"准备", -1.0, false};
    const int32_t percent = job.StagePercent();
    const double stageShare = percent >= 0 ? percent / 100.0 : -1.0;
    const bool download = job.Family().IsDownload();
    if (file->stage <= FileJob::kOpen) {
        // Only 7-Zip says how far it got; a plain copy is over in a moment.
        return percent >= 0 ? Step{"压缩", stageShare, false} : Step{"准备", -1.0, false};
    }
    if (file->stage == FileJob::kCreate) return {"连接", -1.0, false};
    if (file->stage == FileJob::kTransfer) return {download ? "下载" : "发送", DoneShare(*file), true};
    if (download && percent >= 0) return {"解压", stageShare, false};
    return {"完成中", -1.0, false};
}

uint64_t RoundedSeconds(uint64_t fileTimeUnits) {
    return (fileTimeUnits + 5000000) / 10000000;
}

}  // namespace

ProgressPrinter::ProgressPrinter(Console& console) : console_(console) {}

void ProgressPrinter::Track(int32_t familyId, std::string label, uint64_t bytes, Verify verify) {
    std::lock_guard lock(mutex_);
    Tracked& tracked = families_[familyId];
    tracked.label = std::move(label);
    tracked.bytes = bytes;
    tracked.verify = std::move(verify);
}

void ProgressPrinter::Refused(int32_t familyId, HRESULT error) {
    std::lock_guard lock(mutex_);
    Tracked& tracked = families_[familyId];
    tracked.ended = true;
    tracked.outcome = Outcome{false, error, {}};
    console_.PrintError("失败：" + tracked.label + "：" + ErrorText::Describe(error));
    ended_.notify_all();
}

void ProgressPrinter::WaitForAll() {
    std::unique_lock lock(mutex_);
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
        if (!std::exchange(tracked.nameClash, false)) continue;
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
    if (found == families_.end() || found->second.ended) return;
    Tracked& tracked = found->second;
    if (job) {
        // A retried step is no failure yet; anything else reported as an error is one,
        // also the skips that leave the family to complete without the file.
        if (kind == ReportKind::Error) {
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
    if (event != FamilyEvent::Changed) return;
    const FamilyState state = family.state.load();
    if (state == FamilyState::Stopped && watchNameClashes_ && family.error == E_FILE_EXISTS) {
        tracked.nameClash = true;
        ended_.notify_all();
        return;
    }
    if (state == FamilyState::Completed || state == FamilyState::Stopped) Finish(family, tracked);
}

void ProgressPrinter::ShowProgress(Tracked& tracked, Job& job) {
    if (!console_.OutputIsTerminal()) return;
    const Step step = CurrentStep(job);
    const uint64_t now = platform::MonotonicMillis();
    // A job reports at the end of a step, so the report before the first one of a step
    // marks when that step began.
    if (tracked.step != step.name) {
        tracked.step = step.name;
        tracked.stepStartMs = tracked.lastReportMs != 0 ? tracked.lastReportMs : now;
    }
    tracked.lastReportMs = now;
    std::string line = tracked.label + "  " + step.name;
    if (step.share >= 0.0) line += " " + std::to_string(static_cast<int>(step.share * 100.0)) + "%";
    // Each step is timed on its own: packing runs at disk speed, the mails at the network's.
    const double seconds = static_cast<double>(now - tracked.stepStartMs) / 1000.0;
    if (step.travels) {
        const double speed = seconds > 0.0 ? step.share * static_cast<double>(tracked.bytes) / seconds : 0.0;
        line += "  " + HumanSize(static_cast<uint64_t>(speed)) + "/s";
    }
    if (step.share > 0.0 && seconds > 0.0) {
        const double left = seconds * (1.0 - step.share) / step.share;
        line += "  剩余 " + HumanDuration(static_cast<uint64_t>(std::max(left, 0.0) + 0.5));
    } else if (step.share >= 0.0) {
        line += "  剩余 --:--";
    }
    if (tracked.retrying) line += "  （出错，正在重试）";
    console_.ShowProgress(line);
}

void ProgressPrinter::Finish(JobFamily& family, Tracked& tracked) {
    Outcome& outcome = tracked.outcome;
    if (family.state.load() == FamilyState::Stopped && Succeeded(outcome.error)) {
        outcome.error = family.error.load();
        if (Succeeded(outcome.error)) outcome.error = E_FAIL;
    }
    if (Succeeded(outcome.error) && tracked.verify) outcome.error = tracked.verify();
    outcome.succeeded = Succeeded(outcome.error);
    tracked.ended = true;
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
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string ProgressPrinter::HumanDuration(uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

}  // namespace harbolinth
