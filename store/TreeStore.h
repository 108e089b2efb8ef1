#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "store/Container.h"
#include "store/ContainerInfo.h"
#include "store/ITreeStoreRemote.h"
#include "store/Item.h"
#include "store/ItemInfo.h"
#include "store/ObjectInfo.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// The cache through which panes and jobs see one drive. A container is listed once (its
// sub-containers in full, its items as empty placeholders); items are then fetched in
// windows of at most 31 around the position asked for, or all at once for a sorted view.
//
// One lock guards the tree. Listing calls are issued to the drive while it is held (a
// synchronous drive blocks other users of this store meanwhile); waiting for a call
// always happens with the lock released, and the tree is looked up again afterwards.
//
// The End operations apply a finished drive call to the cache. Each one waits for the
// call, and on failure returns its code without touching the tree. Completing a change
// whose parent is not listed returns the drive's result; the cache shows the change once
// the parent is listed.
class TreeStore {
public:
    using Out = ITreeStoreRemote::Out;

    struct ChildCounts {
        HRESULT result = S_OK;
        int32_t containers = -1;
        int32_t items = -1;
    };
    struct ChildInfo {
        HRESULT result = S_OK;
        std::unique_ptr<ObjectInfo> info;  // a ContainerInfo or an ItemInfo copy
    };

    static constexpr int32_t kFetchWindow = 31;

    TreeStore(std::unique_ptr<ITreeStoreRemote> remote, int32_t sortOrder);
    virtual ~TreeStore();
    TreeStore(const TreeStore&) = delete;
    TreeStore& operator=(const TreeStore&) = delete;

    virtual HRESULT EndListSubContainersAndItemCount(const ContainerInfo& container, Out call);
    virtual HRESULT EndListSubItems(const ContainerInfo& container, int32_t start, int32_t count,
                                    int32_t sortOrder, Out call, bool pump);
    virtual HRESULT CreateContainer(const ContainerInfo& parent, ContainerInfo& folder);
    virtual HRESULT EndCreateContainer(const ContainerInfo& parent, ContainerInfo& folder, Out call);
    virtual HRESULT DeleteContainer(const ContainerInfo& folder);
    virtual HRESULT EndDeleteContainer(const ContainerInfo& folder, Out call);
    virtual HRESULT RenameContainer(const ContainerInfo& folder, const std::u16string& newName);
    virtual HRESULT EndRenameContainer(const ContainerInfo& folder, const std::u16string& newName,
                                       Out call);
    virtual HRESULT MoveContainer(const ContainerInfo& folder, const ContainerInfo& from,
                                  const ContainerInfo& to, int32_t flags);
    virtual HRESULT EndMoveContainer(ContainerInfo& folder, const ContainerInfo& from,
                                     const ContainerInfo& to, int32_t flags, Out call);
    virtual HRESULT CreateItem(const ContainerInfo& parent, ItemInfo& item, int32_t overwrite);
    virtual HRESULT EndCreateItem(const ContainerInfo& parent, ItemInfo& item, int32_t overwrite,
                                  Out call);
    virtual HRESULT DeleteItem(const ItemInfo& item);
    virtual HRESULT EndDeleteItem(const ItemInfo& item, Out call);
    virtual HRESULT RenameItem(const ItemInfo& item, const std::u16string& newName);
    virtual HRESULT EndRenameItem(const ItemInfo& item, const std::u16string& newName, Out call);
    virtual HRESULT CompleteItem(ItemInfo& item, int32_t overwrite);
    virtual HRESULT EndCompleteItem(ItemInfo& item, int32_t overwrite, Out call);
    virtual void SetSortOrder(int32_t order);
    virtual ChildCounts GetChildCounts(const ContainerInfo& container, bool pump);
    virtual ChildInfo GetChildInfo(const ContainerInfo& container, int32_t index, bool pump,
                                   bool reload);
    virtual HRESULT LoadAndSortItems(const ContainerInfo& container, int32_t count, bool pump);
    virtual HRESULT ForgetChildren(const ContainerInfo& container);
    virtual bool GetContainerInfo(const std::u16string& path, ContainerInfo& out);
    virtual bool GetItemInfo(const std::u16string& path, ItemInfo& out);
    virtual bool GetParentInfo(const std::u16string& path, ContainerInfo& out);
    virtual bool IsKnownContainer(const std::u16string& path);
    virtual bool IsListed(const std::u16string& path);
    virtual bool AreAllItemsLoaded(const std::u16string& path);

    // A copy of the root's info ("我的空间", "/").
    ContainerInfo GetRootInfo();
    int32_t GetSortOrder();
    // Makes an account appear as a folder under the root (the root counts as listed).
    void AddAccountContainer(const std::u16string& name, const std::u16string& path,
                             int32_t reserved1, int32_t reserved2, int32_t containerKind);
    // Jobs call the drive's item streams directly, then hand the call to an End operation.
    ITreeStoreRemote& Remote() { return *remote_; }

private:
    Container* FindContainer(std::u16string_view path);
    Container* ParentOfContainerPath(std::u16string_view path);
    Container* ParentOfItemPath(std::u16string_view path);
    Item* FindItem(std::u16string_view path);
    Container* FindListedContainer(std::u16string_view path);
    static void RebuildPaths(Container& container);
    static HRESULT AwaitOutcome(AsyncResult& call, bool pump);
    static HRESULT IntegerOutcome(AsyncResult& call);

    std::mutex lock_;
    std::unique_ptr<Container> root_;
    int32_t sortOrder_;
    std::unique_ptr<ITreeStoreRemote> remote_;
};

}  // namespace harbolinth
