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

// The share of a file job's parts that are done, 0 before its parts are known.
double DoneShare(const Job& job) {
    const auto* file = dynamic_cast<const FileJob*>(&job);
    if (!file) return 0.0;
    if (file->stage >= FileJob::kComplete) return 1.0;
    if (file->stage < FileJob::kTransfer || file->blocks.empty()) return 0.0;
    const auto done = std::count_if(file->blocks.begin(), file->blocks.end(),
                                    [](const auto& block) { return block.second != 0; });
    return static_cast<double>(done) / static_cast<double>(file->blocks.size());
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
    tracked.outcome = Outcome{false, error};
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
        if (tracked.startMs == 0) tracked.startMs = platform::MonotonicMillis();
        // A retried step is no failure yet; anything else reported as an error is one,
        // also the skips that leave the family to complete without the file.
        if (kind == ReportKind::Error) {
            tracked.retrying = verdict == Verdict::Retry;
            if (verdict != Verdict::Retry) tracked.outcome.error = hr;
        } else {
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
    const double share = DoneShare(job);
    const double seconds =
        static_cast<double>(platform::MonotonicMillis() - tracked.startMs) / 1000.0;
    const double bytesDone = share * static_cast<double>(tracked.bytes);
    const double speed = seconds > 0.0 ? bytesDone / seconds : 0.0;
    std::string line = tracked.label + "  " + std::to_string(static_cast<int>(share * 100.0)) + "%";
    line += "  " + HumanSize(static_cast<uint64_t>(speed)) + "/s";
    if (speed > 0.0) {
        const double left = (static_cast<double>(tracked.bytes) - bytesDone) / speed;
        line += "  剩余 " + HumanDuration(static_cast<uint64_t>(std::max(left, 0.0)));
    } else {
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
        const uint64_t seconds =
            tracked.startMs == 0 ? 0 : (platform::MonotonicMillis() - tracked.startMs) / 1000;
        console_.Print("完成：" + tracked.label + "（" + HumanSize(tracked.bytes) + "，用时 " +
                       HumanDuration(seconds) + "）");
    } else {
        console_.PrintError("失败：" + tracked.label + "：" + ErrorText::Describe(outcome.error));
    }
    ended_.notify_all();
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
