#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ThreadPool.h"
#include "store/async/TreeStoreRemoteImplBase.h"
#include "store/local/ShellPathCache.h"

namespace harbolinth {

namespace platform {
class DirectoryReader;
}

// The drive behind the local pane: the machine as a file manager shows it, from the
// desktop down. Store paths are made of display names; ShellPathCache maps them to
// file-system paths for every operation. Every operation runs on a pool thread.
//
// "/" lists the fixed nodes (the computer node with the mounted file systems, home,
// documents), then the desktop's own folders and files. Folders and files come in name
// order, ignoring case (FolderItemNames); the files' order is the index space of
// ListSubItems, whatever sort order the call names. A symbolic link is always an item,
// even one to a folder, so no listing follows a link loop. Dot files are listed only
// while show-hidden is on.
//
// An item named "x.tmp" on disk is listed as "x" with `incomplete` set; one whose name
// ends in ".lock" has `encrypted` set. Names that are not UTF-8 are shown lossily.
//
// Results: an unmappable path (or a name that is not one plain segment) gives
// E_INVALIDARG; a missing folder 0x80070002; a folder that cannot be read, and a
// file in use or not readable, E_ACCESSDENIED; failed deletes E_ACCESSDENIED; a failed
// folder rename E_FAIL, a failed file rename 0x80070050 (renames never replace); a short
// read E_UNEXPECTED; moves E_NOTIMPL. Listings stop with E_ABORT once their call has
// been aborted, checking before every entry.
class ShellFolderTreeStoreRemote : public TreeStoreRemoteImplBase {
public:
    // A null cache means the process's own (ShellPathCache::Instance(), built on first use).
    explicit ShellFolderTreeStoreRemote(
        bool showHidden = false, std::shared_ptr<const ShellPathCache> cache = nullptr,
        platform::ThreadPool& pool = platform::ThreadPool::Default());
    ~ShellFolderTreeStoreRemote() override;

    // Whether listings include dot files; takes effect with the next listing.
    void SetShowHidden(bool show) { showHidden_.store(show, std::memory_order_relaxed); }
    bool ShowHidden() const { return showHidden_.load(std::memory_order_relaxed); }

    const ShellPathCache& PathCache() const;
    std::u16string MapStorePath(std::u16string_view storePath) const;
    std::u16string MapFileSystemPath(std::u16string_view fileSystemPath) const;

protected:
    HRESULT DoListSubContainersAndItemCount(const ContainerInfo& container,
                                            AsyncResult* call) override;
    HRESULT DoListSubItems(const ContainerInfo& container, int32_t start, int32_t count,
                           int32_t sortOrder, AsyncResult* call) override;
    HRESULT DoCreateContainer(const ContainerInfo& parent, const ContainerInfo& folder,
                              AsyncResult* call) override;
    HRESULT DoDeleteContainer(const ContainerInfo& folder, AsyncResult* call) override;
    HRESULT DoRenameContainer(const ContainerInfo& folder, const std::u16string& newName,
                              AsyncResult* call) override;
    HRESULT DoMoveContainer(const ContainerInfo& folder, const ContainerInfo& oldParent,
                            const ContainerInfo& newParent, int32_t flags,
                            AsyncResult* call) override;
    HRESULT DoCreateItem(const ContainerInfo& parent, const ItemInfo& item, int32_t overwrite,
                         AsyncResult* call) override;
    HRESULT DoOpenItem(const ItemInfo& item, int32_t forWrite, AsyncResult* call) override;
    HRESULT DoDeleteItem(const ItemInfo& item, AsyncResult* call) override;
    HRESULT DoRenameItem(const ItemInfo& item, const std::u16string& newName,
                         AsyncResult* call) override;
    HRESULT DoCompleteItem(const ItemInfo& item, int32_t overwrite, AsyncResult* call) override;
    HRESULT DoReadItem(const ItemInfo& item, uint32_t offsetLow, uint32_t offsetHigh, int32_t count,
                       AsyncResult* call) override;
    HRESULT DoWriteItem(const ItemInfo& item, std::u16string partLabel, uint32_t partIndexLow,
                        uint32_t partIndexHigh, int32_t reserved, AsyncResult* call) override;
    HRESULT DoMoveItem(const ItemInfo& item, AsyncResult* call) override;

private:
    enum class FolderKind { Desktop, Computer, Directory };

    // Opens the folder a container stands for; `reader` is left closed for the computer.
    HRESULT OpenFolder(const ContainerInfo& container, FolderKind& kind, std::string& path,
                       platform::DirectoryReader& reader) const;
    // True for an entry a listing of this folder passes over.
    bool IsLeftOut(std::string_view name, FolderKind kind) const;
    HRESULT RenamePath(std::u16string_view storePath, const std::u16string& newName) const;

    std::shared_ptr<const ShellPathCache> cache_;
    std::atomic<bool> showHidden_;
};

}  // namespace harbolinth
