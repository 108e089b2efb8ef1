#include "transfer/TransferStep.h"

#include <algorithm>

#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"

namespace harbolinth {

namespace {

// The share of a file job's parts that are done, 0 before its parts are known.
double DoneShare(const FileJob& file) {
    if (file.stage >= FileJob::kComplete) return 1.0;
    if (file.stage < FileJob::kTransfer || file.blocks.empty()) return 0.0;
    const auto done = std::count_if(file.blocks.begin(), file.blocks.end(),
                                    [](const auto& block) { return block.second != 0; });
    return static_cast<double>(done) / static_cast<double>(file.blocks.size());
}

}  // namespace

TransferStep TransferStep::Of(const Job& job) {
    const auto* file = dynamic_cast<const FileJob*>(&job);
    if (!file) return {};
    const int32_t percent = job.StagePercent();
    const double stageShare = percent >= 0 ? percent / 100.0 : -1.0;
    const bool download = job.Family().IsDownload();
    if (file->stage <= FileJob::kOpen) {
        // Only 7-Zip says how far it got; a plain copy is over in a moment.
        return percent >= 0 ? TransferStep{StepKind::Packing, stageShare, false} : TransferStep{};
    }
    if (file->stage == FileJob::kCreate) return {StepKind::Connecting, -1.0, false};
    if (file->stage == FileJob::kTransfer) {
        return {download ? StepKind::Receiving : StepKind::Sending, DoneShare(*file), true};
    }
    if (download && percent >= 0) return {StepKind::Unpacking, stageShare, false};
    return {StepKind::Finishing, -1.0, false};
}

}  // namespace harbolinth
