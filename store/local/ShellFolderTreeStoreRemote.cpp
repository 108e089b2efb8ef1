#include "store/local/ShellFolderTreeStoreRemote.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "infra/log/LogMgr.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "platform/shell/DirectoryReader.h"
#include "platform/shell/FileOperations.h"
#include "platform/shell/ReadOnlyFile.h"
#include "store/ContainerListing.h"
#include "store/CreatedContainer.h"
#include "store/CreatedItem.h"
#include "store/ItemBuffer.h"
#include "store/ItemListing.h"
#include "store/SortOrder.h"
#include "store/local/FolderItemNames.h"

namespace harbolinth {
namespace {

constexpr const char* kSourceName = "ShellFolderTreeStoreRemote";

// Linux has no sharing violation; a file someone holds busy, and one we may not touch,
// are what the callers treat as "in use".
bool IsAccessError(int error) {
    return error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY;
}

HRESULT HResultFromErrno(int error) {
    if (error == ENOENT || error == ENOTDIR) return E_FILE_NOT_FOUND;
    if (IsAccessError(error)) return E_ACCESSDENIED;
    return HResultFromSystemError(error);
}

// A name that makes exactly one path segment. Names arrive from the mailbox as well as
// from the user, and one holding "/" or made of dots would reach another folder.
bool IsPlainName(std::u16string_view name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string_view::npos;
}

bool EndsWithNoCase(std::u16string_view name, std::u16string_view suffix) {
    return name.size() >= suffix.size() &&
           CompareNamesNoCase(name.substr(name.size() - suffix.size()), suffix) == 0;
}

std::string ParentPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::unique_ptr<Container> MakeContainer(const std::u16string& parentPath, std::u16string name,
                                         int32_t attributes, int32_t containerKind) {
    auto container = std::make_unique<Container>();
    container->info.path = parentPath + name + u"/";
    container->info.name = std::move(name);
    container->info.attributes = attributes;
    container->info.containerKind = containerKind;
    return container;
}

std::unique_ptr<Item> MakeItem(const std::u16string& parentPath, const FolderItemNames& names,
                               size_t index, const platform::DirectoryReader& reader) {
    auto item = std::make_unique<Item>();
    ItemInfo& info = item->info;
    info.name = names.ShownName(index);
    info.incomplete = names.IsIncomplete(index);
    info.path = parentPath + info.name;
    info.encrypted = EndsWithNoCase(info.name, u".lock") ? 1 : 0;
    platform::FileStatus status;
    if (reader.Stat(names.FileName(index), status) == 0 && status.regular) {
        info.size = status.size;
        info.modifiedTime =
            platform::FileTimeFromUnix(status.modifiedSeconds, status.modifiedNanoseconds);
    }
    return item;
}

// Publishes a payload unless the call has been aborted meanwhile; then it is dropped.
template <class T>
HRESULT Publish(AsyncResult* call, std::unique_ptr<T> payload) {
    if (!call->IsPending()) return E_ABORT;
    call->SetPayload(std::move(payload));
    return S_OK;
}

// Says how far a listing got before its call was aborted.
HRESULT ListingAborted(const std::string& path, int64_t entriesSeen) {
    LogMgr& log = LogMgr::Instance();
    if (log.IsDebugEnabled()) {
        LogDebug(log, kSourceName, "Listing of %s aborted after %lld entries", path.c_str(),
                 static_cast<long long>(entriesSeen));
    }
    return E_ABORT;
}

HRESULT PublishCode(AsyncResult* call) {
    call->SetPayloadCode(S_OK);
    return S_OK;
}

}  // namespace

ShellFolderTreeStoreRemote::ShellFolderTreeStoreRemote(bool showHidden,
                                                       std::shared_ptr<const ShellPathCache> cache,
                                                       platform::ThreadPool& pool)
    : TreeStoreRemoteImplBase(kSourceName, pool),
      cache_(std::move(cache)),
      showHidden_(showHidden) {}

ShellFolderTreeStoreRemote::~ShellFolderTreeStoreRemote() {
    WaitForQueuedCalls();
}

const ShellPathCache& ShellFolderTreeStoreRemote::PathCache() const {
    return cache_ ? *cache_ : ShellPathCache::Instance();
}

std::u16string ShellFolderTreeStoreRemote::MapStorePath(std::u16string_view storePath) const {
    return PathCache().MapStorePath(storePath);
}

std::u16string ShellFolderTreeStoreRemote::MapFileSystemPath(std::u16string_view path) const {
    return PathCache().MapFileSystemPath(path);
}

HRESULT ShellFolderTreeStoreRemote::OpenFolder(const ContainerInfo& container, FolderKind& kind,
                                               std::string& path,
                                               platform::DirectoryReader& reader) const {
    if (container.path == u"/") {
        kind = FolderKind::Desktop;
        path = PathCache().Namespace().desktop;
    } else {
        ShellPathCache::Target target = PathCache().Resolve(container.path);
        if (Failed(target.result)) return target.result;
        if (target.computer) {
            kind = FolderKind::Computer;
            return S_OK;
        }
        kind = FolderKind::Directory;
        path = std::move(target.path);
    }
    const int error = reader.Open(path);
    return error == 0 ? S_OK : HResultFromErrno(error);
}

bool ShellFolderTreeStoreRemote::IsLeftOut(std::string_view name, FolderKind kind) const {
    if (name.front() == '.' && !ShowHidden()) return true;
    return kind == FolderKind::Desktop && PathCache().IsFixedName(platform::Utf8ToUtf16(name));
}

HRESULT ShellFolderTreeStoreRemote::DoListSubContainersAndItemCount(const ContainerInfo& container,
                                                                    AsyncResult* call) {
    FolderKind kind;
    std::string path;
    platform::DirectoryReader reader;
    const HRESULT hr = OpenFolder(container, kind, path, reader);
    if (Failed(hr)) return hr;

    auto listing = std::make_unique<ContainerListing>();
    if (kind == FolderKind::Computer) {
        for (const platform::ShellDrive& drive : PathCache().Namespace().Drives()) {
            if (!call->IsPending()) return E_ABORT;
            listing->containers.push_back(MakeContainer(
                container.path, platform::Utf8ToUtf16(drive.displayName), 3, kContainerKindRoot));
        }
        return Publish(call, std::move(listing));
    }
    if (kind == FolderKind::Desktop) {
        for (const auto& node : PathCache().FixedNodes()) {
            listing->containers.push_back(
                MakeContainer(container.path, node->displayName, 3,
                              node->IsComputer() ? kContainerKindComputer : kContainerKindRoot));
        }
    }

    const std::string& documents = PathCache().Namespace().documents;
    std::vector<std::unique_ptr<Container>> folders;
    std::string_view name;
    platform::EntryType type;
    for (int64_t seen = 0; reader.Next(name, type); ++seen) {
        if (!call->IsPending()) return ListingAborted(path, seen);
        if (IsLeftOut(name, kind)) continue;
        if (type != platform::EntryType::Directory) {
            ++listing->itemCount;
            continue;
        }
        const bool isDocuments = !documents.empty() && platform::JoinPath(path, name) == documents;
        folders.push_back(MakeContainer(container.path, platform::Utf8ToUtf16(name),
                                        isDocuments ? 3 : 0,
                                        isDocuments ? kContainerKindRoot : kContainerKindOrdinary));
    }
    if (reader.Error() != 0) return HResultFromErrno(reader.Error());
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        const int order = CompareNamesNoCase(a->info.name, b->info.name);
        return order != 0 ? order < 0 : a->info.name < b->info.name;
    });
    for (auto& folder : folders) listing->containers.push_back(std::move(folder));
    return Publish(call, std::move(listing));
}

HRESULT ShellFolderTreeStoreRemote::DoListSubItems(const ContainerInfo& container, int32_t start,
                                                   int32_t count, int32_t /*sortOrder*/,
                                                   AsyncResult* call) {
    FolderKind kind;
    std::string path;
    platform::DirectoryReader reader;
    const HRESULT hr = OpenFolder(container, kind, path, reader);
    if (Failed(hr)) return hr;

    auto listing = std::make_unique<ItemListing>();
    const size_t wanted = static_cast<size_t>(std::max(count, 0));
    if (kind == FolderKind::Computer || wanted == 0) return Publish(call, std::move(listing));

    // The item order is the name order, so the whole folder is read before any item is built.
    FolderItemNames names;
    int64_t seen = 0;
    std::string_view name;
    platform::EntryType type;
    for (; reader.Next(name, type); ++seen) {
        if (!call->IsPending()) return ListingAborted(path, seen);
        if (type == platform::EntryType::Directory || IsLeftOut(name, kind)) continue;
        names.Add(name);
    }
    if (reader.Error() != 0) return HResultFromErrno(reader.Error());
    if (!names.Sort([call] { return call->IsPending(); })) return ListingAborted(path, seen);

    const size_t first = std::min(static_cast<size_t>(std::max(start, 0)), names.Size());
    const size_t end = first + std::min(wanted, names.Size() - first);
    listing->items.reserve(end - first);
    for (size_t index = first; index < end; ++index, ++seen) {
        if (!call->IsPending()) return ListingAborted(path, seen);
        listing->items.push_back(MakeItem(container.path, names, index, reader));
    }
    return Publish(call, std::move(listing));
}

HRESULT ShellFolderTreeStoreRemote::DoCreateContainer(const ContainerInfo& parent,
                                                      const ContainerInfo& folder,
                                                      AsyncResult* call) {
    if (!IsPlainName(folder.name)) return E_INVALIDARG;
    const ShellPathCache::Target target = PathCache().Resolve(parent.path);
    if (Failed(target.result) || target.computer) return E_INVALIDARG;
    if (platform::MakeDirectory(
            platform::JoinPath(target.path, platform::Utf16ToUtf8(folder.name))) != 0) {
        return E_FAIL;
    }
    auto created = std::make_unique<CreatedContainer>();
    created->container = std::make_unique<Container>(folder);
    created->container->info.path = parent.path + folder.name + u"/";
    return Publish(call, std::move(created));
}

HRESULT ShellFolderTreeStoreRemote::DoDeleteContainer(const ContainerInfo& folder,
                                                      AsyncResult* call) {
    const ShellPathCache::Target target = PathCache().Resolve(folder.path);
    if (Failed(target.result) || target.computer || target.depth == 0) return E_INVALIDARG;
    if (platform::RemoveTree(target.path) != 0) return E_ACCESSDENIED;
    return PublishCode(call);
}

HRESULT ShellFolderTreeStoreRemote::RenamePath(std::u16string_view storePath,
                                               const std::u16string& newName) const {
    if (!IsPlainName(newName)) return E_INVALIDARG;
    const ShellPathCache::Target target = PathCache().Resolve(storePath);
    if (Failed(target.result) || target.computer || target.depth == 0) return E_INVALIDARG;
    const std::string to =
        platform::JoinPath(ParentPath(target.path), platform::Utf16ToUtf8(newName));
    return platform::RenameNoReplace(target.path, to) == 0 ? S_OK : E_FAIL;
}

HRESULT ShellFolderTreeStoreRemote::DoRenameContainer(const ContainerInfo& folder,
                                                      const std::u16string& newName,
                                                      AsyncResult* call) {
    const HRESULT hr = RenamePath(folder.path, newName);
    return Failed(hr) ? hr : PublishCode(call);
}

HRESULT ShellFolderTreeStoreRemote::DoMoveContainer(const ContainerInfo&, const ContainerInfo&,
                                                    const ContainerInfo&, int32_t, AsyncResult*) {
    return E_NOTIMPL;
}

HRESULT ShellFolderTreeStoreRemote::DoCreateItem(const ContainerInfo& parent, const ItemInfo& item,
                                                 int32_t /*overwrite*/, AsyncResult* call) {
    if (!IsPlainName(item.name)) return E_INVALIDARG;
    auto created = std::make_unique<CreatedItem>();
    created->item = std::make_unique<Item>(item);
    created->item->info.path = parent.path + item.name;
    return Publish(call, std::move(created));
}

HRESULT ShellFolderTreeStoreRemote::DoOpenItem(const ItemInfo&, int32_t, AsyncResult*) {
    return E_NOTIMPL;
}

HRESULT ShellFolderTreeStoreRemote::DoDeleteItem(const ItemInfo& item, AsyncResult* call) {
    const ShellPathCache::Target target = PathCache().Resolve(item.path);
    if (Failed(target.result) || target.computer || target.depth == 0) return E_INVALIDARG;
    const std::string path = item.incomplete ? target.path + ".tmp" : target.path;
    const int error = platform::RemoveFile(path);
    if (error != 0 && error != ENOENT) return E_ACCESSDENIED;
    return PublishCode(call);
}

HRESULT ShellFolderTreeStoreRemote::DoRenameItem(const ItemInfo& item,
                                                 const std::u16string& newName, AsyncResult* call) {
    const HRESULT hr = RenamePath(item.path, newName);
    if (hr == E_FAIL) return E_FILE_EXISTS;
    return Failed(hr) ? hr : PublishCode(call);
}

HRESULT ShellFolderTreeStoreRemote::DoCompleteItem(const ItemInfo&, int32_t, AsyncResult*) {
    return E_NOTIMPL;
}

HRESULT ShellFolderTreeStoreRemote::DoReadItem(const ItemInfo& item, uint32_t offsetLow,
                                               uint32_t offsetHigh, int32_t count,
                                               AsyncResult* call) {
    const ShellPathCache::Target target = PathCache().Resolve(item.path);
    if (Failed(target.result) || target.computer || count < 0) return E_INVALIDARG;
    platform::ReadOnlyFile file;
    int error = file.Open(target.path);
    if (error != 0) {
        if (IsAccessError(error)) return E_ACCESSDENIED;
        error = file.Open(target.path + ".tmp");
        if (error != 0) return IsAccessError(error) ? E_ACCESSDENIED : E_FILE_NOT_FOUND;
    }
    const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    const auto wanted = static_cast<uint64_t>(count);
    // A range past the end is a short read; no buffer is made for it.
    if (offset > file.Size() || wanted > file.Size() - offset) return E_UNEXPECTED;
    auto buffer = std::make_unique<ItemBuffer>();
    buffer->bytes.resize(static_cast<size_t>(count));
    size_t got = 0;
    error = file.ReadAt(offset, buffer->bytes.data(), buffer->bytes.size(), got);
    if (error != 0 || got != buffer->bytes.size()) return E_UNEXPECTED;
    return Publish(call, std::move(buffer));
}

HRESULT ShellFolderTreeStoreRemote::DoWriteItem(const ItemInfo&, std::u16string, uint32_t, uint32_t,
                                                int32_t, AsyncResult*) {
    return E_NOTIMPL;
}

HRESULT ShellFolderTreeStoreRemote::DoMoveItem(const ItemInfo&, AsyncResult*) {
    return E_NOTIMPL;
}

}  // namespace harbolinth
