#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ThreadPool.h"
#include "store/async/TreeStoreRemoteImplBase.h"
#include "store/local/LocalTransferSettings.h"
#include "store/local/ShellPathCache.h"

namespace harbolinth {

class DownloadParts;
class POP3;
class SettingsFolders;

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
//
// Transfers, once the login has configured them (E_UNEXPECTED before):
// - OpenItem prepares an upload in the account's working folder "Temp": a plain copy, or
//   7-Zip volumes of the block size (always for a file larger than one block, an encrypted
//   file, with its password, and a folder); the payload is a PartFileList of the parts in
//   order. 0x80070002 for a source that is gone or changed size, E_ACCESSDENIED for one
//   that cannot be read. The parts stay in "Temp" for the mailbox drive to send. The level
//   is chosen from samples of the data (ArchiverDriver::ChooseLevel); with send-while-
//   packing on, a file stored as it is comes back at once with the parts still being made
//   (PartFileList::source, VolumeStream).
// - CreateItem of a download refuses a destination that is taken (0x80070050) unless the
//   overwrite flag allows replacing it (DownloadCompletion::CheckDestination).
// - WriteItem fetches the mail of part `sequence` with the POP3 client and decodes its
//   attachment as it arrives into the download's own folder in "Temp" (DownloadParts;
//   payload: POP3's result); the mail itself is never saved. A part missing from `parts`
//   is E_INVALIDARG; a refused login 0x804F0008, an untrusted certificate 0x804F0013, an
//   aborted call E_ABORT, any other failure of the fetch 0x804F0000; a mail without
//   attachment or with a broken one MimeDecoder's codes; a part whose attachment does not
//   match the SHA-256 its mail carries E_CONTENT_MISMATCH. A failed fetch leaves no part.
// - CompleteItem builds the destination from those parts (DownloadCompletion), asking the
//   password prompt for an encrypted one; the destination appears only when whole, and
//   replaces nothing unless its overwrite flag says so (0x80070050 otherwise).
// - DeleteItem of an unfinished download (incomplete, with its `parts`) removes the parts
//   it fetched and nothing at its destination.
// OpenItem and CompleteItem empty "Temp" when they start and, apart from an upload's
// parts and unfinished downloads' parts, when they end. Aborting a call ends its running
// 7-Zip or RETR.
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

    // The login's configuration of transfers, in this order; a later login repeats it.
    // Block size of the account in MB; volumes are that many times 1024 KiB.
    void SetVolumeSize(int32_t megabytes);
    // The mailbox drive's POP3 client and the application's archiver; not owned.
    void SetPop3Client(POP3* pop3);
    void SetArchiver(ArchiverDriver* archiver);
    // The account's working folder "Temp" under the per-account data folder: made (mode
    // 0700) and emptied of what an earlier run left. A failure to make it is logged and
    // returned, and the folder is used all the same; an address that cannot name a folder
    // gives E_INVALIDARG and no working folder.
    HRESULT SetAccount(const std::u16string& address);
    HRESULT SetAccount(const std::u16string& address, const SettingsFolders& folders);
    // Whether OpenItem may hand out the parts of stored data while 7-Zip still makes them
    // (PartFileList::source), for a caller that sends each once it is whole and says so;
    // off, every part is whole when OpenItem ends.
    void SetSendWhilePacking(bool on);
    // Who answers for the password of an encrypted download. Without one such a download
    // fails at once with kPasswordPromptMissing.
    void SetPasswordPrompt(PasswordPrompt prompt);

    std::string GetWorkingFolder() const;
    // Empties "Temp". An upload's parts stay there after OpenItem, since the mailbox drive
    // sends them afterwards; whoever sees the upload end calls this.
    void EmptyWorkingFolder() const;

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
    LocalTransferSettings TransferSettings() const;
    // Fetches part `part` (mail `number`) into its pending file, decoding as it arrives,
    // checks it against its hash and makes it the part.
    static HRESULT FetchPart(POP3& pop3, const ItemInfo& item, int32_t part, int32_t number,
                             const DownloadParts& parts, AsyncResult& call);

    std::shared_ptr<const ShellPathCache> cache_;
    std::atomic<bool> showHidden_;
    // The login sets these while pool threads may read them.
    mutable std::mutex transferMutex_;
    LocalTransferSettings transfer_;
};

}  // namespace harbolinth
