#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ThreadPool.h"
#include "store/ITreeStoreRemote.h"
#include "store/async/TreeStoreRemote_AsyncCallParameters.h"

namespace harbolinth {

// Turns a drive whose operations block into one that never blocks its caller: each
// operation copies its arguments into a call record, queues it to the thread pool and
// hands back a Pending AsyncResult; a pool thread runs the drive's Do operation and
// completes the call. Calls may overlap and finish in any order.
//
// A Do operation stores its payload in the AsyncResult it is given and returns the
// call's code; it does not complete the call itself. Long ones watch the call's state (or
// wait on its event beside their own waits) and stop once it is no longer Pending.
//
// A concrete drive must call WaitForQueuedCalls() first thing in its destructor: a queued
// call runs the drive's Do operations, so the drive has to outlive every call it queued.
class TreeStoreRemoteImplBase : public ITreeStoreRemote {
public:
    explicit TreeStoreRemoteImplBase(const char* sourceName,
                                     platform::ThreadPool& pool = platform::ThreadPool::Default());
    ~TreeStoreRemoteImplBase() override;

    void Abort(AsyncResult* call) override;
    HRESULT ListSubContainersAndItemCount(const ContainerInfo& container, Out& out) override;
    HRESULT ListSubItems(const ContainerInfo& container, int32_t start, int32_t count,
                         int32_t sortOrder, Out& out) override;
    HRESULT CreateContainer(const ContainerInfo& parent, const ContainerInfo& folder,
                            Out& out) override;
    HRESULT DeleteContainer(const ContainerInfo& folder, Out& out) override;
    HRESULT RenameContainer(const ContainerInfo& folder, const std::u16string& newName,
                            Out& out) override;
    HRESULT MoveContainer(const ContainerInfo& folder, const ContainerInfo& oldParent,
                          const ContainerInfo& newParent, int32_t flags, Out& out) override;
    HRESULT DeleteItem(const ItemInfo& item, Out& out) override;
    HRESULT RenameItem(const ItemInfo& item, const std::u16string& newName, Out& out) override;
    HRESULT CreateItem(const ContainerInfo& parent, const ItemInfo& item, int32_t overwrite,
                       Out& out) override;
    HRESULT OpenItem(const ItemInfo& item, int32_t forWrite, Out& out) override;
    HRESULT ReadItem(const ItemInfo& item, uint64_t offset, int32_t count, Out& out) override;
    HRESULT WriteItem(const ItemInfo& item, const std::u16string& partLabel, int64_t partIndex,
                      int32_t reserved, Out& out) override;
    HRESULT CompleteItem(const ItemInfo& item, int32_t overwrite, Out& out) override;

    const char* SourceName() const { return sourceName_; }

protected:
    virtual HRESULT DoListSubContainersAndItemCount(const ContainerInfo& container,
                                                    AsyncResult* call) = 0;
    virtual HRESULT DoListSubItems(const ContainerInfo& container, int32_t start, int32_t count,
                                   int32_t sortOrder, AsyncResult* call) = 0;
    virtual HRESULT DoCreateContainer(const ContainerInfo& parent, const ContainerInfo& folder,
                                      AsyncResult* call) = 0;
    virtual HRESULT DoDeleteContainer(const ContainerInfo& folder, AsyncResult* call) = 0;
    virtual HRESULT DoRenameContainer(const ContainerInfo& folder, const std::u16string& newName,
                                      AsyncResult* call) = 0;
    virtual HRESULT DoMoveContainer(const ContainerInfo& folder, const ContainerInfo& oldParent,
                                    const ContainerInfo& newParent, int32_t flags,
                                    AsyncResult* call) = 0;
    virtual HRESULT DoCreateItem(const ContainerInfo& parent, const ItemInfo& item,
                                 int32_t overwrite, AsyncResult* call) = 0;
    virtual HRESULT DoOpenItem(const ItemInfo& item, int32_t forWrite, AsyncResult* call) = 0;
    virtual HRESULT DoDeleteItem(const ItemInfo& item, AsyncResult* call) = 0;
    virtual HRESULT DoRenameItem(const ItemInfo& item, const std::u16string& newName,
                                 AsyncResult* call) = 0;
    virtual HRESULT DoCompleteItem(const ItemInfo& item, int32_t overwrite, AsyncResult* call) = 0;
    virtual HRESULT DoReadItem(const ItemInfo& item, uint32_t offsetLow, uint32_t offsetHigh,
                               int32_t count, AsyncResult* call) = 0;
    virtual HRESULT DoWriteItem(const ItemInfo& item, std::u16string partLabel,
                                uint32_t partIndexLow, uint32_t partIndexHigh, int32_t reserved,
                                AsyncResult* call) = 0;
    // The interface has no item move, so no such call is ever queued.
    virtual HRESULT DoMoveItem(const ItemInfo& item, AsyncResult* call) = 0;

    // Blocks until every call this drive queued has finished.
    void WaitForQueuedCalls();

private:
    HRESULT Submit(std::unique_ptr<TreeStoreRemote_AsyncCallParameters> call, Out& out);
    void RunQueuedCall(TreeStoreRemote_AsyncCallParameters& call);
    HRESULT Dispatch(TreeStoreRemote_AsyncCallParameters& call);

    const char* sourceName_;
    platform::ThreadPool& pool_;
    std::mutex queuedMutex_;
    std::condition_variable queuedDone_;
    int64_t queuedCalls_ = 0;
};

}  // namespace harbolinth
