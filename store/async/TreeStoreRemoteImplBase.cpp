/*
 * Implements the non-blocking drive base. Each public operation fills a call record with its
 * arguments and passes it to Submit, which queues it on the thread pool and counts it as
 * outstanding. A pool thread runs RunQueuedCall, which routes the record through Dispatch to the
 * Do operation matching its kind. It then logs a failure and completes the shared AsyncResult with
 * the returned code. The outstanding-call counter, guarded by queuedMutex_, is what
 * WaitForQueuedCalls and the destructor wait on.
 */
#include "store/async/TreeStoreRemoteImplBase.h"

#include "infra/log/LogMgr.h"
#include "platform/TextCodec.h"

namespace harbolinth {
namespace {

// Downcasts a record to its concrete type. This is only valid because Dispatch switches on kind,
// and each queueing method builds the record type that matches the kind it passes to MakeRecord.
template <class Record>
Record& As(TreeStoreRemote_AsyncCallParameters& call) {
    return static_cast<Record&>(call);
}

// Builds a record of the given type; its constructor also creates a fresh AsyncResult, so every
// queued call gets a result object of its own.
template <class Record>
std::unique_ptr<Record> MakeRecord(TreeStoreRemoteImplBase* remote, AsyncCallKind kind) {
    return std::make_unique<Record>(remote, kind);
}

}  // namespace

// A null source name becomes an empty one so log messages never format a null pointer; only the
// pointer is kept, so the text must outlive the drive.
TreeStoreRemoteImplBase::TreeStoreRemoteImplBase(const char* sourceName, platform::ThreadPool& pool)
    : sourceName_(sourceName ? sourceName : ""), pool_(pool) {}

// By the time this runs, a derived drive's members and Do overrides are already gone. This wait
// only keeps the counter, mutex and condition variable alive for work items still finishing, so
// the derived destructor must have waited already.
TreeStoreRemoteImplBase::~TreeStoreRemoteImplBase() {
    WaitForQueuedCalls();
}

// Returns at once when nothing is queued; otherwise sleeps until a work item or a refused Submit
// brings the count to zero.
void TreeStoreRemoteImplBase::WaitForQueuedCalls() {
    std::unique_lock lock(queuedMutex_);
    queuedDone_.wait(lock, [this] { return queuedCalls_ == 0; });
}

// A null call is ignored; otherwise the abort lets a running Do operation notice and stop.
void TreeStoreRemoteImplBase::Abort(AsyncResult* call) {
    if (call) call->Abort();
}

HRESULT TreeStoreRemoteImplBase::Submit(std::unique_ptr<TreeStoreRemote_AsyncCallParameters> call,
                                        Out& out) {
    out = call->result;  // the caller's reference; the record keeps its own
    {
        // The count is raised before the pool sees the work item, so a WaitForQueuedCalls started
        // meanwhile cannot see zero while this call is still about to run.
        std::lock_guard lock(queuedMutex_);
        ++queuedCalls_;
    }
    // The work item owns the record from here on; it may run and free it before Submit returns.
    TreeStoreRemote_AsyncCallParameters* queued = call.release();
    // The pool returns a system error code, with zero meaning the work item was accepted.
    const int error = pool_.Submit([this, queued] {
        std::unique_ptr<TreeStoreRemote_AsyncCallParameters> owned(queued);
        RunQueuedCall(*owned);
        // The record is destroyed before the count drops, so nothing of it outlives the wait in
        // WaitForQueuedCalls.
        owned.reset();
        // Notifying while the mutex is still held means a waiter cannot return until the lock is
        // released. The drive therefore cannot be destroyed until this work item has stopped
        // touching its members.
        std::lock_guard lock(queuedMutex_);
        if (--queuedCalls_ == 0) queuedDone_.notify_all();
    });
    if (error == 0) return S_OK;
    call.reset(queued);  // refused: the work item never ran
    {
        // Undo the increment, and wake waiters here too, since no work item will ever lower the
        // count for this call.
        std::lock_guard lock(queuedMutex_);
        if (--queuedCalls_ == 0) queuedDone_.notify_all();
    }
    // The system error is mapped to an HRESULT, which is both logged and returned.
    const HRESULT hr = HResultFromSystemError(error);
    LogMgr& log = LogMgr::Instance();
    if (log.IsErrorEnabled()) {
        LogError(log, sourceName_, "QueueUserWorkItem Failed: %s, LastError = %08X",
                 platform::Utf16ToUtf8(call->Describe()).c_str(), static_cast<unsigned>(hr));
    }
    // The caller's reference is dropped, so a refused call leaves out empty rather than holding a
    // result that will never complete.
    out.Reset();
    return hr;  // the record goes with `call`, and with it the last reference to its result
}

void TreeStoreRemoteImplBase::RunQueuedCall(TreeStoreRemote_AsyncCallParameters& call) {
    // Runs on a pool thread; the record, and with it its result reference, stays alive for the
    // whole call.
    const HRESULT hr = Dispatch(call);
    LogMgr& log = LogMgr::Instance();
    // A failing code is only logged as a warning here; it still reaches the caller through
    // Complete below.
    if (Failed(hr) && log.IsWarnEnabled()) {
        LogWarn(log, sourceName_, "Fail: Do %s, ret = %08X",
                platform::Utf16ToUtf8(call.Describe()).c_str(), static_cast<unsigned>(hr));
    }
    call.result->Complete(hr);  // no effect when the call was aborted meanwhile
}

HRESULT TreeStoreRemoteImplBase::Dispatch(TreeStoreRemote_AsyncCallParameters& call) {
    // A raw pointer is enough for the Do operation because the record holds a reference to the
    // result until RunQueuedCall returns.
    AsyncResult* result = call.result.Get();
    switch (call.kind) {
        case AsyncCallKind::ListSubContainersAndItemCount: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_ListSubContainersAndItemCount>(call);
            return DoListSubContainersAndItemCount(c.container, result);
        }
        case AsyncCallKind::ListSubItems: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_ListSubItems>(call);
            return DoListSubItems(c.container, c.start, c.count, c.sortOrder, result);
        }
        case AsyncCallKind::CreateContainer: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_CreateContainer>(call);
            return DoCreateContainer(c.parent, c.folder, result);
        }
        case AsyncCallKind::DeleteContainer: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_DeleteContainer>(call);
            return DoDeleteContainer(c.folder, result);
        }
        case AsyncCallKind::RenameContainer: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_RenameContainer>(call);
            return DoRenameContainer(c.folder, c.newName, result);
        }
        case AsyncCallKind::MoveContainer: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_MoveContainer>(call);
            return DoMoveContainer(c.folder, c.oldParent, c.newParent, c.flags, result);
        }
        case AsyncCallKind::CreateItem: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_CreateItem>(call);
            return DoCreateItem(c.parent, c.item, c.overwrite, result);
        }
        case AsyncCallKind::OpenItem: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_OpenItem>(call);
            return DoOpenItem(c.item, c.forWrite, result);
        }
        case AsyncCallKind::DeleteItem: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_DeleteItem>(call);
            return DoDeleteItem(c.item, result);
        }
        case AsyncCallKind::RenameItem: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_RenameItem>(call);
            return DoRenameItem(c.item, c.newName, result);
        }
        case AsyncCallKind::CompleteItem: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_CompleteItem>(call);
            return DoCompleteItem(c.item, c.overwrite, result);
        }
        case AsyncCallKind::ReadItem: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_ReadItem>(call);
            return DoReadItem(c.item, c.offsetLow, c.offsetHigh, c.count, result);
        }
        case AsyncCallKind::WriteItem: {
            auto& c = As<TreeStoreRemote_AsyncCallParameters_WriteItem>(call);
            return DoWriteItem(c.item, c.partLabel, c.partIndexLow, c.partIndexHigh, c.reserved,
                               result);
        }
        // No public method here queues a MoveItem record, so that kind and any unknown kind answer
        // E_NOTIMPL without calling DoMoveItem.
        case AsyncCallKind::MoveItem:
        default: return E_NOTIMPL;
    }
}

// Each queueing method below follows one pattern: build the record for its kind, store every
// argument in it, and hand it to Submit, whose code it returns.
HRESULT TreeStoreRemoteImplBase::ListSubContainersAndItemCount(const ContainerInfo& container,
                                                               Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_ListSubContainersAndItemCount>(
        this, AsyncCallKind::ListSubContainersAndItemCount);
    call->container = container;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::ListSubItems(const ContainerInfo& container, int32_t start,
                                              int32_t count, int32_t sortOrder, Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_ListSubItems>(
        this, AsyncCallKind::ListSubItems);
    call->container = container;
    call->start = start;
    call->count = count;
    call->sortOrder = sortOrder;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::CreateContainer(const ContainerInfo& parent,
                                                 const ContainerInfo& folder, Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_CreateContainer>(
        this, AsyncCallKind::CreateContainer);
    call->parent = parent;
    call->folder = folder;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::DeleteContainer(const ContainerInfo& folder, Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_DeleteContainer>(
        this, AsyncCallKind::DeleteContainer);
    call->folder = folder;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::RenameContainer(const ContainerInfo& folder,
                                                 const std::u16string& newName, Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_RenameContainer>(
        this, AsyncCallKind::RenameContainer);
    call->folder = folder;
    call->newName = newName;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::MoveContainer(const ContainerInfo& folder,
                                               const ContainerInfo& oldParent,
                                               const ContainerInfo& newParent, int32_t flags,
                                               Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_MoveContainer>(
        this, AsyncCallKind::MoveContainer);
    call->folder = folder;
    call->oldParent = oldParent;
    call->newParent = newParent;
    call->flags = flags;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::DeleteItem(const ItemInfo& item, Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_DeleteItem>(
        this, AsyncCallKind::DeleteItem);
    call->item = item;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::RenameItem(const ItemInfo& item, const std::u16string& newName,
                                            Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_RenameItem>(
        this, AsyncCallKind::RenameItem);
    call->item = item;
    call->newName = newName;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::CreateItem(const ContainerInfo& parent, const ItemInfo& item,
                                            int32_t overwrite, Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_CreateItem>(
        this, AsyncCallKind::CreateItem);
    call->parent = parent;
    call->item = item;
    call->overwrite = overwrite;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::OpenItem(const ItemInfo& item, int32_t forWrite, Out& out) {
    auto call =
        MakeRecord<TreeStoreRemote_AsyncCallParameters_OpenItem>(this, AsyncCallKind::OpenItem);
    call->item = item;
    call->forWrite = forWrite;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::ReadItem(const ItemInfo& item, uint64_t offset, int32_t count,
                                          Out& out) {
    auto call =
        MakeRecord<TreeStoreRemote_AsyncCallParameters_ReadItem>(this, AsyncCallKind::ReadItem);
    call->item = item;
    // The 64-bit offset travels as two halves; for offset 0x100000010, offsetLow is 0x10 and
    // offsetHigh is 1.
    call->offsetLow = static_cast<uint32_t>(offset);
    call->offsetHigh = static_cast<uint32_t>(offset >> 32);
    call->count = count;
    return Submit(std::move(call), out);
}

HRESULT TreeStoreRemoteImplBase::WriteItem(const ItemInfo& item, const std::u16string& partLabel,
                                           int64_t partIndex, int32_t reserved, Out& out) {
    auto call =
        MakeRecord<TreeStoreRemote_AsyncCallParameters_WriteItem>(this, AsyncCallKind::WriteItem);
    call->item = item;
    call->partLabel = partLabel;
    // The signed index is first converted to unsigned so the shift is well defined; a partIndex of
    // -1 gives 0xFFFFFFFF in both halves.
    call->partIndexLow = static_cast<uint32_t>(static_cast<uint64_t>(partIndex));
    call->partIndexHigh = static_cast<uint32_t>(static_cast<uint64_t>(partIndex) >> 32);
    call->reserved = reserved;
    return Submit(std::move(call), out);
}

// The overwrite flag is stored with the item and passed by Dispatch straight to DoCompleteItem.
HRESULT TreeStoreRemoteImplBase::CompleteItem(const ItemInfo& item, int32_t overwrite, Out& out) {
    auto call = MakeRecord<TreeStoreRemote_AsyncCallParameters_CompleteItem>(
        this, AsyncCallKind::CompleteItem);
    call->item = item;
    call->overwrite = overwrite;
    return Submit(std::move(call), out);
}

}  // namespace harbolinth
