/*
 * Runs a single file copy as a resumable state machine. Run loops over the stage handlers. Each
 * handler either advances `stage`, saves the job and asks for another pass, or hands a failure to
 * OnFailure, whose retry brings the same stage round again. The block map built when the
 * destination is created drives TransferBlocks, and FetchAgain clears it again when a completion
 * finds parts gone. For an upload, the part source fixes the sending order and supplies digests
 * while parts are still being made. Rollback deletes the destination item only once it has been
 * created.
 */
#include "transfer/FileJob.h"

#include <string>

#include "platform/TextCodec.h"
#include "store/PartFileList.h"
#include "store/TreeStore.h"
#include "transfer/JobFamily.h"

namespace harbolinth {

FileJob::FileJob(int32_t id, JobFamily* family, const ItemInfo& source,
                 const ContainerInfo& destinationFolder, uint32_t bytesPerBlock)
    : Job(JobKind::File, id, family),
      sourceItem(source),
      destinationContainer(destinationFolder),
      blockSize(bytesPerBlock) {}

// Only the last block can be short. For a 12582912-byte file in 5242880-byte blocks, remainder is
// 2097152 and lastBlock is 3, so blocks 0 and 1 count 5242880 and block 2 counts 2097152. When the
// size is an exact multiple, every block counts the full block size. A zero block size counts
// nothing.
uint64_t FileJob::BlockBytes(uint64_t size, uint32_t blockSize, int32_t n) {
    if (blockSize == 0) return 0;
    const uint64_t remainder = size % blockSize;
    const uint64_t lastBlock = (size + blockSize - 1) / blockSize;
    if (remainder != 0 && static_cast<uint64_t>(n) + 1 >= lastBlock) return remainder;
    return blockSize;
}

// The family's direction decides the destination: anything that is not a download writes to the
// mailbox store.
bool FileJob::DestinationIsMailbox() const {
    return !Family().IsDownload();
}

bool FileJob::TakeOverwriteFlag() {
    // A decision for all that arrives meanwhile is not lost to the reset.
    OverwriteDecision once = OverwriteDecision::OverwriteOnce;
    // Only an OverwriteOnce is swapped for Undecided, atomically, so two jobs cannot both use one
    // once-only answer. Otherwise `once` receives the current decision, and only OverwriteAll
    // grants the overwrite.
    if (Family().overwrite.compare_exchange_strong(once, OverwriteDecision::Undecided)) return true;
    return once == OverwriteDecision::OverwriteAll;
}

int32_t FileJob::Run(platform::Event& stop, JobEnvironment& environment) {
    for (;;) {
        // The stop is checked between passes, so a stage that just returned kNextPass is not
        // started once a pause arrives.
        if (stop.IsSet()) return kInterrupted;
        int32_t result = kNextPass;
        switch (stage) {
            case kOpen: result = OpenSource(stop, environment); break;
            case kCreate: result = CreateDestination(stop, environment); break;
            case kTransfer: result = TransferBlocks(stop, environment); break;
            case kComplete: result = CompleteDestination(stop, environment); break;
            default: return Finish(environment);  // a stage no job reaches: nothing left to do
        }
        // kDone and kInterrupted leave the loop. kNextPass runs whatever stage `stage` now names,
        // whether the stage moved on or a failure is to be retried after its delay.
        if (result != kNextPass) return result;
    }
}

int32_t FileJob::OpenSource(platform::Event& stop, JobEnvironment& environment) {
    ITreeStoreRemote& remote = Family().source->Remote();
    ITreeStoreRemote::Out call;
    HRESULT hr = remote.OpenItem(sourceItem, 0, call);
    if (Succeeded(hr) && call) {
        // The queued drives report their failures only in the call's outcome, so it is read
        // here as well as the immediate result. Packing a large file takes a while.
        hr = AwaitCallReporting(remote, call, stop, environment);
        if (Succeeded(hr)) {
            // An upload's open hands back the list of part files and a part source; without a
            // payload the item stays as it was.
            if (auto parts = call->TakePayload<PartFileList>()) {
                sourceItem.partFiles = parts->files;
                // Empty when none is taken, or when the parts' maker takes it (FileSha256).
                sourceItem.fileSha256 = parts->fileSha256;
                partSource = std::move(parts->source);
            }
        }
    }
    // The failure text is read before Reset releases the call.
    const std::string reason = FailureTextOf(call);
    call.Reset();
    if (Failed(hr)) return OnFailure(hr, stop, environment, true, reason);
    ReportProgress(environment, 0);
    stage = kCreate;
    // The stage is saved after it advances, so a job stored here starts again at creation instead
    // of reopening the source.
    environment.storage.SaveJob(*this);
    return kNextPass;
}

int32_t FileJob::CreateDestination(platform::Event& stop, JobEnvironment& environment) {
    // The destination starts as a copy of the source, marked incomplete, at the destination
    // folder's path plus the source name.
    destinationItem = sourceItem;
    destinationItem.incomplete = true;
    destinationItem.sequence = 0;
    destinationItem.path = destinationContainer.path + destinationItem.name;
    // An upload has one block per part file made at opening; a download has one block per part of
    // the item.
    const size_t count =
        DestinationIsMailbox() ? sourceItem.partFiles.size() : destinationItem.parts.size();
    blocks.clear();
    // Every block starts pending, keyed 0 to count-1, so a destination created again sends
    // everything again.
    for (size_t n = 0; n < count; ++n) blocks[static_cast<int32_t>(n)] = 0;

    const bool overwrite = TakeOverwriteFlag();
    // Remembered because the once-only decision is consumed here, and completion must replace as
    // well.
    overwriteGranted = overwrite;
    ITreeStoreRemote& remote = Family().destination->Remote();
    ITreeStoreRemote::Out call;
    HRESULT hr = remote.CreateItem(destinationContainer, destinationItem, overwrite ? 1 : 0, call);
    if (Succeeded(hr) && call) hr = AwaitCall(remote, call, stop);
    const std::string reason = FailureTextOf(call);
    call.Reset();
    if (Failed(hr)) return OnFailure(hr, stop, environment, true, reason);
    ReportProgress(environment, 0);
    stage = kTransfer;
    environment.storage.SaveJob(*this);
    return kNextPass;
}

std::vector<int32_t> FileJob::TransferOrder() const {
    // An upload with a live part source sends in that source's order; otherwise the map's
    // ascending block index is the order.
    if (partSource && DestinationIsMailbox()) return partSource->SendingOrder();
    std::vector<int32_t> order;
    order.reserve(blocks.size());
    for (const auto& block : blocks) order.push_back(block.first);
    return order;
}

int32_t FileJob::TransferBlocks(platform::Event& stop, JobEnvironment& environment) {
    ITreeStoreRemote& remote = Family().destination->Remote();
    const int32_t count = static_cast<int32_t>(blocks.size());
    for (const int32_t n : TransferOrder()) {
        // A reference into the map, so marking it done below records the block for any later pass
        // of this job.
        int32_t& done = blocks[n];
        // Blocks finished before an interruption or a retry are passed over.
        if (done) continue;
        if (stop.IsSet()) return kInterrupted;
        if (partSource && DestinationIsMailbox()) {
            // Blocks until part n is whole. E_ABORT counts as an interruption only when the stop
            // event is really set; any other failure goes to OnFailure.
            const HRESULT whole = partSource->WaitForPart(n, stop);
            if (whole == E_ABORT && stop.IsSet()) return kInterrupted;
            if (Failed(whole)) return OnFailure(whole, stop, environment, true);
            // The whole-file digest is computed once, before the first block is sent, when the
            // making of the parts did not supply it.
            if (destinationItem.fileSha256.empty()) {
                std::string digest;
                const HRESULT hashed = partSource->FileSha256(stop, digest);
                if (hashed == E_ABORT && stop.IsSet()) return kInterrupted;
                if (Failed(hashed)) return OnFailure(hashed, stop, environment, true);
                destinationItem.fileSha256 = sourceItem.fileSha256 = digest;
            }
            // A digest the making of the parts took spares the sender a read of the file.
            if (std::string digest = partSource->PartSha256(n); !digest.empty()) {
                destinationItem.partSha256[n] = std::move(digest);
            } else {
                destinationItem.partSha256.erase(n);
            }
        }
        // The label is name, block count and index, for example "a.bin/3/2" for the last of three
        // blocks.
        const std::string label = platform::Utf16ToUtf8(sourceItem.name) + "/" +
                                  std::to_string(count) + "/" + std::to_string(n);
        // A mailbox write is addressed by the source path, a file write by the block index in
        // `sequence`.
        if (DestinationIsMailbox()) {
            destinationItem.path = sourceItem.path;
        } else {
            destinationItem.sequence = n;
        }
        ITreeStoreRemote::Out call;
        HRESULT hr = remote.WriteItem(destinationItem, platform::Utf8ToUtf16(label), n, 0, call);
        if (Succeeded(hr) && call) {
            // A running block is finished before a pause takes effect: no stop event here.
            call->Wait(platform::kInfinite);
            hr = call->Outcome();
        }
        const std::string reason = FailureTextOf(call);
        call.Reset();
        if (Failed(hr)) return OnFailure(hr, stop, environment, true, reason);
        // Marked done only after the write succeeded, so a failed block is sent again on retry.
        done = 1;
        if (partSource) partSource->PartSent(n);
        // Progress counts the block's share of the file size, as BlockBytes derives it.
        ReportProgress(environment,
                       static_cast<int64_t>(BlockBytes(destinationItem.size, blockSize, n)));
    }
    // Every block is sent, so the part source is not kept for completion.
    partSource.reset();
    stage = kComplete;
    environment.storage.SaveJob(*this);
    ReportProgress(environment, 0);
    return kNextPass;
}

int32_t FileJob::CompleteDestination(platform::Event& stop, JobEnvironment& environment) {
    // The replace flag is granted either by a decision taken now or by the one the creation used.
    const bool overwrite = TakeOverwriteFlag() || overwriteGranted;
    TreeStore& destination = *Family().destination;
    ITreeStoreRemote::Out call;
    HRESULT hr = destination.Remote().CompleteItem(destinationItem, overwrite ? 1 : 0, call);
    // The text is read here for a call refused at once, and again after the call has run.
    std::string reason = FailureTextOf(call);
    if (Succeeded(hr) && call) {
        // Unpacking a large file takes a while.
        AwaitCallReporting(destination.Remote(), call, stop, environment);
        reason = FailureTextOf(call);
        hr = destination.EndCompleteItem(destinationItem, overwrite ? 1 : 0, std::move(call));
    }
    // A download whose fetched parts are gone goes back to transferring instead of failing.
    if (hr == E_PARTS_MISSING && !DestinationIsMailbox()) return FetchAgain(environment);
    if (Failed(hr)) return OnFailure(hr, stop, environment, true, reason);
    return Finish(environment);
}

int32_t FileJob::FetchAgain(JobEnvironment& environment) {
    // The drive fetches only the parts that are gone; the others answer at once, and are
    // counted again as they do.
    int64_t counted = 0;
    for (auto& [n, done] : blocks) {
        if (done) counted += static_cast<int64_t>(BlockBytes(destinationItem.size, blockSize, n));
        done = 0;
    }
    stage = kTransfer;
    environment.storage.SaveJob(*this);
    ReportProgress(environment, -counted);
    return kNextPass;
}

int32_t FileJob::Rollback(platform::Event& stop, JobEnvironment& environment) {
    partSource.reset();
    // Only these stages have a created destination item to remove, since CreateDestination
    // advances to kTransfer only on success. The job finishes however the deletion ends.
    if (stage == kTransfer || stage == kComplete) {
        TreeStore& destination = *Family().destination;
        ITreeStoreRemote::Out call;
        const HRESULT hr = destination.Remote().DeleteItem(destinationItem, call);
        if (Succeeded(hr) && call) {
            AwaitCall(destination.Remote(), call, stop);
            destination.EndDeleteItem(destinationItem, std::move(call));  // whatever it says
        }
    }
    return Finish(environment);
}

}  // namespace harbolinth
