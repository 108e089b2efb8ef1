/*
 * Serves folder-tree store calls against the local disk through a ShellPathCache that resolves
 * store paths to the desktop, the computer node or directories. Folders are listed, created,
 * renamed and deleted, and items are listed, read, renamed and deleted there. Uploads go through
 * DoOpenItem, which packs the source into working-folder parts. Downloads use DoCreateItem to
 * check the destination, then DoWriteItem per part to fetch its mail over POP3 into the working
 * folder, then DoCompleteItem. Setters guard shared transfer settings with transferMutex_, and
 * each call copies them once. Do methods return a failure code or publish a payload on the
 * AsyncResult.
 */
#include "store/local/ShellFolderTreeStoreRemote.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "config/SettingsFolders.h"
#include "infra/log/LogMgr.h"
#include "mail/mime/MimeDecoder.h"
#include "mail/mime/Sha256.h"
#include "mail/pop3/POP3.h"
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
#include "store/PartFileList.h"
#include "store/SortOrder.h"
#include "store/local/DownloadCompletion.h"
#include "store/local/DecodedPartSink.h"
#include "store/local/DownloadParts.h"
#include "store/local/FolderItemNames.h"
#include "store/local/LocalFileErrors.h"
#include "store/local/WorkingFolder.h"
#include "transform/ArchiverDriver.h"
#include "transform/VolumeStream.h"

namespace harbolinth {
namespace {

constexpr const char* kSourceName = "ShellFolderTreeStoreRemote";

// A name that makes exactly one path segment. Names arrive from the mailbox as well as
// from the user, and one holding "/" or made of dots would reach another folder.
bool IsPlainName(std::u16string_view name) {
    // The view is built with length 2 so that the embedded NUL is searched for as well; "a/b" and
    // a name holding a NUL both fail.
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string_view::npos;
}

bool EndsWithNoCase(std::u16string_view name, std::u16string_view suffix) {
    return name.size() >= suffix.size() &&
           CompareNamesNoCase(name.substr(name.size() - suffix.size()), suffix) == 0;
}

std::string ParentPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A path without a slash has no parent; "/x" gives "/" and "/a/b" gives "/a".
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::unique_ptr<Container> MakeContainer(const std::u16string& parentPath, std::u16string name,
                                         int32_t attributes, int32_t containerKind) {
    auto container = std::make_unique<Container>();
    // Container paths end in "/", so children append their names directly: parent "/Docs/" and
    // "Old" give "/Docs/Old/".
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
    // The encrypted flag comes from a ".lock" ending on the shown name alone.
    info.encrypted = EndsWithNoCase(info.name, u".lock") ? 1 : 0;
    platform::FileStatus status;
    // Stat gets the on-disk name, ".tmp" included, relative to the open reader. A failed stat, or
    // anything but a regular file, leaves size and time at their defaults.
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

bool IsMappedFile(const ShellPathCache::Target& target) {
    // A file target must have resolved, must not be the computer node, and must lie below a root
    // (depth 0 is a root itself).
    return Succeeded(target.result) && !target.computer && target.depth != 0;
}

int OpenUploadSource(platform::ReadOnlyFile& file, const std::string& path, bool forWrite) {
    if (const int error = file.Open(path)) return error;
    // For writing, the file must also pass a write-permission check, whose errno is returned.
    return forWrite && ::access(path.c_str(), W_OK) != 0 ? errno : 0;
}

// The source of an upload must still be the file that was listed. path gains ".tmp" when
// only the incomplete form is there.
HRESULT CheckUploadSource(std::string& path, bool forWrite, uint64_t size) {
    platform::ReadOnlyFile file;
    int error = OpenUploadSource(file, path, forWrite);
    if (error != 0) {
        // An access error is returned at once. Any other failure retries with the incomplete
        // ".tmp" form.
        if (IsAccessError(error)) return E_ACCESSDENIED;
        path += ".tmp";
        error = OpenUploadSource(file, path, forWrite);
        if (error != 0) return IsAccessError(error) ? E_ACCESSDENIED : E_FILE_NOT_FOUND;
    }
    // A size other than the listed one counts as a different file and is reported as not found.
    return file.Size() == size ? S_OK : E_FILE_NOT_FOUND;
}

// A folder may come named with the "/" of its store path.
std::u16string UploadName(const ItemInfo& item) {
    std::u16string name = item.name;
    // Only folders lose a trailing "/"; a file name is used as it is.
    if (item.isFolder && !name.empty() && name.back() == u'/') name.pop_back();
    return name;
}

// The UIDL of the mail that was part `part` of the listed item, from the mail index the
// listing was made from: the mail whose Subject names the item and the part, preferably at
// the listed number. Empty when the index cannot tell (a name made safe for this disk, or
// several uploads of the name with that part and none at the listed number); the download
// then goes by number alone.
std::string ListedPartUidl(const POP3& pop3, const ItemInfo& item, int32_t part, int32_t number) {
    MailIndex index;
    pop3.GetIndex(index);
    // Mail names are matched as "<item>/<count>/<part>", e.g. "report.7z/3/2" is part 2 of 3; a
    // Subject without both numbers is skipped.
    const std::string prefix = platform::Utf16ToUtf8(item.name) + "/";
    std::vector<const MailRecord*> candidates;
    for (const MailRecord& mail : index) {
        if (!mail.Name().starts_with(prefix)) continue;
        const std::string coordinates(mail.Name().substr(prefix.size()));
        int count = 0;
        int partIndex = -1;
        if (std::sscanf(coordinates.c_str(), "%d/%d", &count, &partIndex) != 2) continue;
        if (partIndex != part) continue;
        // The mail at the listed number wins outright, even when other copies of the part exist.
        if (mail.Number() == number) return std::string(mail.Uidl());
        candidates.push_back(&mail);
    }
    // With no candidate, or more than one, no UIDL can be picked, so the result is empty.
    return candidates.size() == 1 ? std::string(candidates.front()->Uidl()) : std::string();
}

}  // namespace

ShellFolderTreeStoreRemote::ShellFolderTreeStoreRemote(bool showHidden,
                                                       std::shared_ptr<const ShellPathCache> cache,
                                                       platform::ThreadPool& pool)
    : TreeStoreRemoteImplBase(kSourceName, pool),
      cache_(std::move(cache)),
      showHidden_(showHidden) {}

ShellFolderTreeStoreRemote::~ShellFolderTreeStoreRemote() {
    // Queued calls use this object's members, so they are waited for before the members are
    // destroyed.
    WaitForQueuedCalls();
}

void ShellFolderTreeStoreRemote::SetVolumeSize(int32_t megabytes) {
    std::lock_guard lock(transferMutex_);
    // Stored in KB, e.g. 100 MB becomes 102400.
    transfer_.volumeSizeKb = static_cast<int64_t>(megabytes) * 1024;
}

void ShellFolderTreeStoreRemote::SetPop3Client(POP3* pop3) {
    std::lock_guard lock(transferMutex_);
    transfer_.pop3 = pop3;
}

void ShellFolderTreeStoreRemote::SetArchiver(ArchiverDriver* archiver) {
    std::lock_guard lock(transferMutex_);
    transfer_.archiver = archiver;
}

HRESULT ShellFolderTreeStoreRemote::SetAccount(const std::u16string& address) {
    return SetAccount(address, SettingsFolders::FromEnvironment());
}

HRESULT ShellFolderTreeStoreRemote::SetAccount(const std::u16string& address,
                                               const SettingsFolders& folders) {
    std::string path;
    const HRESULT hr = folders.PrepareWorkingFolder(platform::Utf16ToUtf8(address), path);
    // Transfers are not resumed across runs, and what a run left here is plain content.
    WorkingFolder::Empty(path, WorkingFolder::Scope::Everything);
    std::lock_guard lock(transferMutex_);
    transfer_.workingFolder = std::move(path);
    // The working folder is stored and emptied whatever the preparation returned; its result is
    // passed back to the caller.
    return hr;
}

void ShellFolderTreeStoreRemote::SetSendWhilePacking(bool on) {
    std::lock_guard lock(transferMutex_);
    transfer_.sendWhilePacking = on;
}

void ShellFolderTreeStoreRemote::SetPasswordPrompt(PasswordPrompt prompt) {
    std::lock_guard lock(transferMutex_);
    transfer_.passwordPrompt = std::move(prompt);
}

std::string ShellFolderTreeStoreRemote::GetWorkingFolder() const {
    std::lock_guard lock(transferMutex_);
    return transfer_.workingFolder;
}

void ShellFolderTreeStoreRemote::EmptyWorkingFolder() const {
    // Uses WorkingFolder::Empty's default scope, not the Everything scope used at SetAccount.
    WorkingFolder::Empty(GetWorkingFolder());
}

LocalTransferSettings ShellFolderTreeStoreRemote::TransferSettings() const {
    std::lock_guard lock(transferMutex_);
    // Calls take one copy under the lock, so a setter running meanwhile does not change the
    // settings a transfer is using.
    return transfer_;
}

const ShellPathCache& ShellFolderTreeStoreRemote::PathCache() const {
    // Without an injected cache, the process-wide instance is used.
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
    // "/" is the desktop. Every other path is resolved, and the computer node returns before the
    // reader is opened, leaving path empty.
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
    // Dot names are hidden unless hidden files are shown. On the desktop, names matching a fixed
    // node are left out because the fixed nodes are listed separately.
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
            // Drives are listed as root containers with attributes 3; no directory is read for the
            // computer node.
            listing->containers.push_back(MakeContainer(
                container.path, platform::Utf8ToUtf16(drive.displayName), 3, kContainerKindRoot));
        }
        return Publish(call, std::move(listing));
    }
    if (kind == FolderKind::Desktop) {
        // The desktop's fixed nodes come first in the listing, ahead of its directory's folders.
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
            // Non-folders are only counted here; DoListSubItems builds them.
            ++listing->itemCount;
            continue;
        }
        // The documents folder is recognized by its full joined path and listed as a root with
        // attributes 3.
        const bool isDocuments = !documents.empty() && platform::JoinPath(path, name) == documents;
        folders.push_back(MakeContainer(container.path, platform::Utf8ToUtf16(name),
                                        isDocuments ? 3 : 0,
                                        isDocuments ? kContainerKindRoot : kContainerKindOrdinary));
    }
    // A read error after the loop fails the call instead of publishing a partial listing.
    if (reader.Error() != 0) return HResultFromErrno(reader.Error());
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        const int order = CompareNamesNoCase(a->info.name, b->info.name);
        // Case is ignored first, then ties go by exact name, so "Docs" sorts before "docs" because
        // 'D' is less than 'd'.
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
    // A negative count is treated as zero.
    const size_t wanted = static_cast<size_t>(std::max(count, 0));
    // The computer node has no items, and a request for none publishes an empty listing without
    // reading the folder.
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
    // Sort checks IsPending between its bounded steps, so an abort during a large sort is still
    // seen.
    if (!names.Sort([call] { return call->IsPending(); })) return ListingAborted(path, seen);

    // The window is clamped to the names. For example, with 10 names, start 8 and count 5 give
    // first 8 and end 10, which is two items; a start past the end gives none.
    const size_t first = std::min(static_cast<size_t>(std::max(start, 0)), names.Size());
    const size_t end = first + std::min(wanted, names.Size() - first);
    listing->items.reserve(end - first);
    // seen keeps counting, so an abort log reports reads plus items built.
    for (size_t index = first; index < end; ++index, ++seen) {
        if (!call->IsPending()) return ListingAborted(path, seen);
        listing->items.push_back(MakeItem(container.path, names, index, reader));
    }
    return Publish(call, std::move(listing));
}

HRESULT ShellFolderTreeStoreRemote::DoCreateContainer(const ContainerInfo& parent,
                                                      const ContainerInfo& folder,
                                                      AsyncResult* call) {
    // The name is checked before anything is resolved, so "..", a "/" or an empty name never
    // reaches the disk.
    if (!IsPlainName(folder.name)) return E_INVALIDARG;
    const ShellPathCache::Target target = PathCache().Resolve(parent.path);
    if (Failed(target.result) || target.computer) return E_INVALIDARG;
    if (platform::MakeDirectory(
            platform::JoinPath(target.path, platform::Utf16ToUtf8(folder.name))) != 0) {
        return E_FAIL;
    }
    auto created = std::make_unique<CreatedContainer>();
    created->container = std::make_unique<Container>(folder);
    // The returned container keeps the caller's fields, with only its path rebuilt under the
    // parent.
    created->container->info.path = parent.path + folder.name + u"/";
    return Publish(call, std::move(created));
}

HRESULT ShellFolderTreeStoreRemote::DoDeleteContainer(const ContainerInfo& folder,
                                                      AsyncResult* call) {
    const ShellPathCache::Target target = PathCache().Resolve(folder.path);
    // A root (depth 0) or the computer node is never removed; any failure of the recursive removal
    // is reported as access denied.
    if (Failed(target.result) || target.computer || target.depth == 0) return E_INVALIDARG;
    if (platform::RemoveTree(target.path) != 0) return E_ACCESSDENIED;
    return PublishCode(call);
}

HRESULT ShellFolderTreeStoreRemote::RenamePath(std::u16string_view storePath,
                                               const std::u16string& newName) const {
    if (!IsPlainName(newName)) return E_INVALIDARG;
    const ShellPathCache::Target target = PathCache().Resolve(storePath);
    if (Failed(target.result) || target.computer || target.depth == 0) return E_INVALIDARG;
    // The new name is placed in the same parent directory; RenameNoReplace refuses an existing
    // target, which comes back as E_FAIL.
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
    // Moving folders is not supported on the local disk.
    return E_NOTIMPL;
}

HRESULT ShellFolderTreeStoreRemote::DoCreateItem(const ContainerInfo& parent, const ItemInfo& item,
                                                 int32_t overwrite, AsyncResult* call) {
    if (!IsPlainName(item.name)) return E_INVALIDARG;
    // A name already taken is told now, before a single part is fetched.
    const ShellPathCache::Target target = PathCache().Resolve(parent.path + item.name);
    if (!IsMappedFile(target)) return E_INVALIDARG;
    // A nonzero overwrite lets an existing destination be accepted; otherwise CheckDestination's
    // failure ends the call.
    const HRESULT checked = DownloadCompletion::CheckDestination(target.path, item, overwrite != 0);
    if (Failed(checked)) return checked;
    auto created = std::make_unique<CreatedItem>();
    created->item = std::make_unique<Item>(item);
    created->item->info.path = parent.path + item.name;
    return Publish(call, std::move(created));
}

HRESULT ShellFolderTreeStoreRemote::DoOpenItem(const ItemInfo& item, int32_t forWrite,
                                               AsyncResult* call) {
    const std::u16string name = UploadName(item);
    const ShellPathCache::Target target = PathCache().Resolve(item.path);
    // The name checked is the one UploadName returns, with a folder's trailing "/" removed.
    if (!IsMappedFile(target) || !IsPlainName(name)) return E_INVALIDARG;
    const LocalTransferSettings settings = TransferSettings();
    // An upload needs the login's working folder, an archiver, and a positive volume size.
    if (settings.workingFolder.empty() || !settings.archiver || settings.volumeSizeKb <= 0) {
        return E_UNEXPECTED;
    }
    // An item listed as incomplete is read from its ".tmp" file.
    std::string source = item.incomplete ? target.path + ".tmp" : target.path;
    if (!item.isFolder) {
        // Folders skip the source check; a file must still exist with the listed size.
        const HRESULT checked = CheckUploadSource(source, forWrite != 0, item.size);
        if (Failed(checked)) return checked;
    }

    // The flag is only ever raised here; it stays up for the rest of the login.
    ArchiverDriver& archiver = *settings.archiver;
    const uint64_t volumeBytes = static_cast<uint64_t>(settings.volumeSizeKb) * 1024;
    // For example, with a volume of 100 MB (104857600 bytes), a 150 MB file turns the archiver on,
    // as do encrypted items and folders.
    if (item.size > volumeBytes || item.encrypted == 1 || item.isFolder) {
        archiver.SetUseArchiver(1);
    }
    // packed reads the flag back, so it is also true when an earlier call raised it.
    const bool packed = archiver.GetUseArchiver() != 0;
    const std::string password = item.encrypted == 1 ? item.password : std::string();

    WorkingFolder workingFolder(settings.workingFolder);
    const std::string partName = platform::Utf16ToUtf8(name);
    auto parts = std::make_unique<PartFileList>();
    // kChoose stays the level when the item is not packed.
    int32_t level = CompressionPolicy::kChoose;
    if (packed) {
        // Every part mail carries the original's hash. Not for an encrypted file: its mails'
        // headers are readable by anyone who reads the mailbox, and the plain content's hash
        // would let them confirm a guess of it; its parts' hashes and the archive's own checks
        // cover it.
        const bool hashFile = !item.isFolder && password.empty();
        level = archiver.ChooseLevel(source).level;
        // Stored data has a volume count known in advance, so its mails go out while 7-Zip
        // still works and the working folder holds only a few volumes at a time.
        std::shared_ptr<VolumeStream> stream;
        if (level == CompressionPolicy::kStored && !item.isFolder && settings.sendWhilePacking) {
            const HRESULT started = archiver.PackWhileSending(
                workingFolder.GetPath(), partName, source, item.size, volumeBytes, password, stream,
                &Sha256::OfFile);
            if (Failed(started)) return started;
        }
        // stream is set only when PackWhileSending ran, which it does only for stored, single-file
        // uploads with sending while packing turned on.
        if (stream) {
            // Taken while 7-Zip starts and the mail connection opens; the first mail waits
            // for it.
            if (hashFile) stream->HashFileAlongside(source);
            parts->files = stream->Files();
            parts->source = std::move(stream);
            const HRESULT published = Publish(call, std::move(parts));
            // Keep is reached only after the payload was published; an aborted call returns
            // E_ABORT without it.
            if (Succeeded(published)) workingFolder.Keep();
            return published;
        }
        // Taken before 7-Zip starts, whose read then mostly finds the file in the page cache.
        if (hashFile) {
            // A big file takes a while to read: a cancel ends the read.
            const auto cancelled = [call] { return call->CompletionEvent().IsSet(); };
            parts->fileSha256 = Sha256::OfFile(source, cancelled);
            // An empty hash means the read stopped, reported as E_ABORT when cancelled and as an
            // I/O error otherwise.
            if (parts->fileSha256.empty()) return cancelled() ? E_ABORT : HResultFromErrno(EIO);
        }
    }
    // The volume size goes to the archiver as "<kb>k", e.g. "102400k"; progress percentages are
    // forwarded to the call.
    const HRESULT hr =
        archiver.Pack(&call->CompletionEvent(), workingFolder.PathOf(partName), source,
                      std::to_string(settings.volumeSizeKb) + "k", password,
                      [call](int32_t percent) { call->SetProgress(percent); }, level);
    if (Failed(hr)) return hr;
    parts->files = workingFolder.UploadParts(partName, packed);
    // A pack that produced no part files fails the call.
    if (parts->files.empty()) return E_FAIL;
    const HRESULT published = Publish(call, std::move(parts));
    if (Succeeded(published)) workingFolder.Keep();
    return published;
}

HRESULT ShellFolderTreeStoreRemote::DoDeleteItem(const ItemInfo& item, AsyncResult* call) {
    const ShellPathCache::Target target = PathCache().Resolve(item.path);
    if (Failed(target.result) || target.computer || target.depth == 0) return E_INVALIDARG;
    if (item.incomplete && !item.parts.empty()) {
        // A download being rolled back: it created nothing at its destination, only the
        // fetched parts in the working folder; a file of that name, or of that name with
        // ".tmp", is someone else's.
        const std::string workingFolder = TransferSettings().workingFolder;
        // Without a working folder no part can have been fetched, so there is nothing to remove.
        if (workingFolder.empty()) return PublishCode(call);
        const int error = DownloadParts(workingFolder, target.path, item).Remove();
        return error == 0 ? PublishCode(call) : E_ACCESSDENIED;
    }
    const std::string path = item.incomplete ? target.path + ".tmp" : target.path;
    const int error = platform::RemoveFile(path);
    // A file that is already gone counts as deleted.
    if (error != 0 && error != ENOENT) return E_ACCESSDENIED;
    return PublishCode(call);
}

HRESULT ShellFolderTreeStoreRemote::DoRenameItem(const ItemInfo& item,
                                                 const std::u16string& newName, AsyncResult* call) {
    const HRESULT hr = RenamePath(item.path, newName);
    // RenamePath's E_FAIL (the rename was refused) is reported as a name already taken; invalid
    // arguments pass through unchanged.
    if (hr == E_FAIL) return E_FILE_EXISTS;
    return Failed(hr) ? hr : PublishCode(call);
}

HRESULT ShellFolderTreeStoreRemote::DoCompleteItem(const ItemInfo& item, int32_t overwrite,
                                                   AsyncResult* call) {
    // Only a download still marked incomplete can be completed.
    if (!item.incomplete) return E_UNEXPECTED;
    const ShellPathCache::Target target = PathCache().Resolve(item.path);
    if (!IsMappedFile(target) || !IsPlainName(item.name)) return E_INVALIDARG;
    const LocalTransferSettings settings = TransferSettings();
    if (settings.workingFolder.empty()) return E_UNEXPECTED;
    // Completion works from this call's copy of the settings and reports through the same call.
    DownloadCompletion completion(settings, item, target.path, overwrite != 0, *call);
    const HRESULT hr = completion.Run();
    return Failed(hr) ? hr : PublishCode(call);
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
    // The offset joins both halves, e.g. high 1 and low 16 give 4294967312.
    const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    const auto wanted = static_cast<uint64_t>(count);
    // A range past the end is a short read; no buffer is made for it.
    if (offset > file.Size() || wanted > file.Size() - offset) return E_UNEXPECTED;
    auto buffer = std::make_unique<ItemBuffer>();
    buffer->bytes.resize(static_cast<size_t>(count));
    size_t got = 0;
    error = file.ReadAt(offset, buffer->bytes.data(), buffer->bytes.size(), got);
    // Anything less than the full count fails the call; partial buffers are never published.
    if (error != 0 || got != buffer->bytes.size()) return E_UNEXPECTED;
    return Publish(call, std::move(buffer));
}

HRESULT ShellFolderTreeStoreRemote::DoWriteItem(const ItemInfo& item, std::u16string /*partLabel*/,
                                                uint32_t /*partIndexLow*/,
                                                uint32_t /*partIndexHigh*/, int32_t /*reserved*/,
                                                AsyncResult* call) {
    const ShellPathCache::Target target = PathCache().Resolve(item.path);
    if (!IsMappedFile(target)) return E_INVALIDARG;
    // The sequence is reinterpreted through uint32_t as the int32_t part key used in item.parts.
    const auto part = static_cast<int32_t>(static_cast<uint32_t>(item.sequence));
    const auto found = item.parts.find(part);
    if (found == item.parts.end()) return E_INVALIDARG;
    const LocalTransferSettings settings = TransferSettings();
    POP3* pop3 = settings.pop3;
    if (!pop3 || settings.workingFolder.empty()) return E_UNEXPECTED;
    // Never the destination itself, which appears only when whole, and never beside it.
    const DownloadParts parts(settings.workingFolder, target.path, item);
    int error = parts.Prepare();
    // Parts come again only when a completion used some up: those still there are whole.
    if (error == 0 && parts.HasPart(part)) return S_OK;
    if (error == 0) error = parts.CreatePendingFile(part);
    if (error != 0) {
        LogWarn(LogMgr::Instance(), kSourceName, "Part file in %s not made: errno %d",
                parts.Folder().c_str(), error);
        return HResultFromErrno(error);
    }
    // found->second is the message number of the part's first listed copy.
    HRESULT hr = FetchPart(*pop3, item, part, found->second, parts, *call);
    // A part mailed more than once: when the copy fetched first fails the part's hash, the
    // others are fetched in turn until one matches.
    const auto spares = item.spareParts.find(part);
    if (hr == E_CONTENT_MISMATCH && spares != item.spareParts.end()) {
        for (const int32_t number : spares->second) {
            // Each retry starts from a fresh pending file, so bytes from the rejected copy do not
            // remain.
            parts.RemovePending(part);
            LogWarn(LogMgr::Instance(), kSourceName, "Part %d fails its hash; trying message %d",
                    static_cast<int>(part), static_cast<int>(number));
            if ((error = parts.CreatePendingFile(part)) != 0) return HResultFromErrno(error);
            hr = FetchPart(*pop3, item, part, number, parts, *call);
            if (hr != E_CONTENT_MISMATCH) break;
        }
    }
    // A failed part leaves no pending file behind.
    if (Failed(hr)) parts.RemovePending(part);
    return hr;
}

HRESULT ShellFolderTreeStoreRemote::FetchPart(POP3& pop3, const ItemInfo& item, int32_t part,
                                              int32_t number, const DownloadParts& parts,
                                              AsyncResult& call) {
    DecodedPartSink sink(parts.PendingPathOf(part));
    // By UIDL: the mailbox may have been renumbered since it was listed, and a number
    // alone would fetch another mail's attachment into this file.
    const int32_t result = pop3.Retrieve(sink, number, &call.CompletionEvent(),
                                         ListedPartUidl(pop3, item, part, number));
    // The POP3 result is set on the call before any check, so the caller sees it whether or not
    // the fetch succeeds.
    call.SetPayloadCode(result);
    // A failure that the sink did not cause is mapped from the POP3 result; a sink failure is
    // instead reported by Finish below.
    if (result != 0 && !sink.Failed()) {
        LogWarn(LogMgr::Instance(), kSourceName, "Retrieve of message %d into %s: %d",
                static_cast<int>(number), parts.Folder().c_str(), static_cast<int>(result));
        return POP3::RetrieveFailure(result);
    }
    if (const HRESULT decoded = sink.Finish(); Failed(decoded)) {
        LogWarn(LogMgr::Instance(), kSourceName, "No attachment from message %d: 0x%08X",
                static_cast<int>(number), static_cast<unsigned>(decoded));
        return decoded;
    }
    // A part stored with its hash must come back with it: a mail altered on the server is
    // caught here, before it is taken for a part.
    const auto expected = item.partSha256.find(part);
    if (expected != item.partSha256.end() && sink.AttachmentSha256() != expected->second) {
        LogWarn(LogMgr::Instance(), kSourceName,
                "Part %d of message %d does not match its SHA-256", static_cast<int>(part),
                static_cast<int>(number));
        return E_CONTENT_MISMATCH;
    }
    // The part is committed only after decoding, and the hash check where one is stored, have
    // passed.
    const int error = parts.CommitPart(part);
    return error == 0 ? S_OK : HResultFromErrno(error);
}

HRESULT ShellFolderTreeStoreRemote::DoMoveItem(const ItemInfo&, AsyncResult*) {
    // Moving items is not supported on the local disk.
    return E_NOTIMPL;
}

}  // namespace harbolinth
