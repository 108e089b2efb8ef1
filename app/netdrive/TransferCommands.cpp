/*
 * Turns the panes' selections into job families for the job manager, or into deletions in the
 * mailbox tree, moving each command between the serial worker and the window thread. An upload
 * goes StartUpload, then Check on the worker (stat each path, compare it with the account's own
 * stored names, probe the path length), then Ask on the window thread (report what is left out,
 * ask about leftovers and passwords), then Start on the worker (delete leftovers, build one
 * FileJob family per file), then HandOver. Downloads resolve paths or rows on the worker into
 * copies of ObjectInfo, which DownloadResolved and MakeDownload turn into families for HandOver.
 * Deletes resolve rows, confirm on the window thread and delete on the worker. A shared Batch or
 * Chosen carries the state across the hops, and each branch ends in Finish.
 */
#include "app/netdrive/TransferCommands.h"

#include <sys/stat.h>

#include <QStringList>
#include <filesystem>
#include <map>
#include <set>

#include "app/dialogs/Prompter.h"
#include "app/dialogs/StringTable.h"
#include "app/netdrive/MailText.h"
#include "app/session/Session.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "store/TreeStore.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "transfer/DirectoryJob.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobManager.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {

namespace fs = std::filesystem;

namespace {

// A folder travels as one archive; its item carries this size.
constexpr uint64_t kFolderItemSize = 4096;
// BlockBytes multiplies the account's megabytes by this (2^20). For example, 4 gives 4194304. The
// product fits uint32_t only for block sizes up to 4095.
constexpr uint32_t kBytesPerMegabyte = 1048576;
// Milliseconds, passed to Prompter::Notice for the timed zero-byte and duplicate notices.
constexpr int kZeroByteNoticeMs = 5000;
constexpr int kDuplicateNoticeMs = 15000;
// Longest name and path the duplicate notice shows whole.
constexpr int kNoticePathLength = 48;
// Longest folder name the delete question shows whole.
constexpr int kQuestionFolderName = 20;

// The loaded items of a folder, all of them (the mailbox drive delivers them at once).
std::vector<ItemInfo> ItemsOf(TreeStore& tree, const ContainerInfo& folder) {
    // Copies are returned, so callers keep them after the tree changes. A failed count gives an
    // empty list.
    std::vector<ItemInfo> items;
    const TreeStore::ChildCounts counts = tree.GetChildCounts(folder, false);
    if (Failed(counts.result)) return items;
    // Items are loaded and sorted first when the tree does not yet hold them all, so that every
    // index below is filled.
    if (!tree.AreAllItemsLoaded(folder.path)) tree.LoadAndSortItems(folder, counts.items, false);
    // Item child indices follow the folders. With 3 folders and 2 items, the items are children 3
    // and 4.
    for (int32_t i = 0; i < counts.items; ++i) {
        TreeStore::ChildInfo child = tree.GetChildInfo(folder, counts.containers + i, false, false);
        if (Succeeded(child.result) && child.info && child.info->Kind() == ObjectKind::Item) {
            items.push_back(static_cast<const ItemInfo&>(*child.info));
        }
    }
    return items;
}

// The copy of a stored file a download takes: the account's own complete copy first, then
// another sender's; an incomplete one never.
const ItemInfo* BestCopy(const std::vector<ItemInfo>& items, const std::u16string& path) {
    // The result points into items, so it is valid only while that vector lives. With [foreign
    // complete, own incomplete, own complete] the third is returned. With only foreign copies the
    // first of them is returned; with no complete copy, null.
    const ItemInfo* foreign = nullptr;
    for (const ItemInfo& item : items) {
        if (item.path != path || item.incomplete) continue;
        if (!item.foreignSender) return &item;
        if (!foreign) foreign = &item;
    }
    return foreign;
}

// An empty path or key in ref matches anything. Containers are compared by path only; items by
// path and remote key.
bool Matches(const ObjectInfo& info, const MailboxRowRef& ref) {
    if (info.Kind() == ObjectKind::Container) {
        return ref.path.empty() || static_cast<const ContainerInfo&>(info).path == ref.path;
    }
    const auto& item = static_cast<const ItemInfo&>(info);
    return (ref.path.empty() || item.path == ref.path) &&
           (ref.remoteKey.empty() || item.remoteKey == ref.remoteKey);
}

// The row the user chose, found again: by its index when the tree still has it there,
// else by its path and key (the folder changed since it was drawn).
std::unique_ptr<ObjectInfo> ResolveRow(TreeStore& tree, const ContainerInfo& folder,
                                       const MailboxRowRef& ref,
                                       const std::vector<ItemInfo>* items) {
    // A negative index never resolves. The fallback searches only items and needs a path, so a
    // container that moved is not found again.
    if (ref.childIndex < 0) return nullptr;
    TreeStore::ChildInfo child = tree.GetChildInfo(folder, ref.childIndex, false, false);
    if (Succeeded(child.result) && child.info && Matches(*child.info, ref)) return std::move(child.info);
    if (!items || ref.path.empty()) return nullptr;
    for (const ItemInfo& item : *items) {
        // Returns a copy, since items belongs to the caller.
        if (Matches(item, ref)) return std::make_unique<ItemInfo>(item);
    }
    return nullptr;
}

// The plain display name of a folder or a file, used in messages and in the delete question.
QString NameOf(const ObjectInfo& info) {
    return MailText::Plain(info.Kind() == ObjectKind::Container
                               ? static_cast<const ContainerInfo&>(info).name
                               : static_cast<const ItemInfo&>(info).name);
}

}  // namespace

// One local path of an upload. Check fills item and problem; Ask and Start use only the candidates
// whose problem stays None.
struct TransferCommands::Candidate {
    enum class Problem { None, Missing, ZeroByte, NameTaken, PathTooLong };

    std::string localPath;
    ItemInfo item;
    Problem problem = Problem::None;
    std::vector<ItemInfo> leftovers;  // incomplete uploads of the same name
};

// Shared through shared_ptr by the lambdas, so it lives across the worker and window hops. Check
// fills candidates, Ask filters them, Start consumes them.
struct TransferCommands::Batch {
    UploadKind kind = UploadKind::Upload;
    bool encrypted = false;
    std::vector<std::string> paths;
    std::vector<std::string> recipients;
    ContainerInfo folder;  // the account's folder in the mailbox
    std::vector<Candidate> candidates;
};

// As a QObject child of owner, the commands go when the window goes. Each command posts to the one
// worker in order.
TransferCommands::TransferCommands(Session& session, Prompter& prompter, QWidget* owner)
    : QObject(owner), session_(session), prompter_(prompter), owner_(owner),
      worker_(std::make_unique<SerialWorker>()) {}

// The worker goes first, while session_, prompter_ and the other members still exist.
TransferCommands::~TransferCommands() {
    worker_.reset();
}

uint32_t TransferCommands::BlockBytes() const {
    const int32_t megabytes = session_.Account().blockSize;
    // A zero or negative account setting falls back to FileJob's default.
    return megabytes > 0 ? static_cast<uint32_t>(megabytes) * kBytesPerMegabyte
                         : FileJob::kDefaultBlockSize;
}

void TransferCommands::Back(std::function<void()> onWindowThread) {
    // The QPointer turns null if this object is destroyed before the post is handled.
    SerialWorker::PostBack(QPointer<QObject>(this), std::move(onWindowThread));
}

void TransferCommands::Finish() {
    emit commandFinished();
}

void TransferCommands::Upload(const std::vector<std::string>& localPaths, bool encrypted) {
    StartUpload(UploadKind::Upload, localPaths, encrypted, {});
}

void TransferCommands::SendToFriends(const std::vector<std::string>& localPaths, bool encrypted) {
    std::vector<std::string> recipients;
    // Empty paths end the command before any dialog. A cancelled dialog or an empty recipient list
    // ends it without starting anything.
    if (localPaths.empty() || !prompter_.Recipients(owner_, recipients) || recipients.empty()) {
        Finish();
        return;
    }
    StartUpload(UploadKind::Send, localPaths, encrypted, std::move(recipients));
}

void TransferCommands::Drop(const std::vector<std::string>& localPaths) {
    // A drop is never encrypted and has no recipients.
    StartUpload(UploadKind::Drop, localPaths, false, {});
}

void TransferCommands::StartUpload(UploadKind kind, const std::vector<std::string>& localPaths,
                                   bool encrypted, std::vector<std::string> recipients) {
    if (localPaths.empty()) {
        Finish();
        return;
    }
    // The paths are copied into the batch, so the caller's vector need not outlive the posted
    // task.
    auto batch = std::make_shared<Batch>();
    batch->kind = kind;
    batch->encrypted = encrypted;
    batch->paths = localPaths;
    batch->recipients = std::move(recipients);
    worker_->Post([this, batch] { Check(batch); });
}

void TransferCommands::Check(const std::shared_ptr<Batch>& batch) {
    TreeStore& tree = session_.MailboxTree();
    const std::u16string accountPath = session_.AccountFolderPath();
    // Ready once the account's folder was listed in this login, even when it is empty.
    if (!session_.IsLoggedIn() || !tree.IsListed(accountPath) ||
        !tree.GetContainerInfo(accountPath, batch->folder)) {
        Back([this] { Finish(); });
        return;
    }
    // Names the mailbox holds as the account's own files: complete ones refuse the name,
    // incomplete ones are leftovers of an interrupted upload. What another address mailed
    // to the account neither blocks a name nor is a leftover of ours.
    std::map<std::u16string, std::vector<ItemInfo>> own;
    // A send is mailed to others, so stored names neither block it nor count as leftovers. own
    // then stays empty.
    if (batch->kind != UploadKind::Send) {
        // Keyed by file name, not by path, within the account's folder.
        for (ItemInfo& item : ItemsOf(tree, batch->folder)) {
            if (!item.foreignSender) own[item.name].push_back(std::move(item));
        }
    }
    std::set<std::u16string> names;
    for (const std::string& path : batch->paths) {
        Candidate candidate;
        candidate.localPath = path;
        ItemInfo& item = candidate.item;
        // A path ending in a separator has an empty filename ("/a/b/" gives ""), and the candidate
        // then becomes Missing.
        item.name = platform::Utf8ToUtf16(fs::path(path).filename().string());
        struct stat status {};
        const bool exists = ::stat(path.c_str(), &status) == 0;
        const bool folder = exists && S_ISDIR(status.st_mode);
        item.path = session_.LocalDrive().MapFileSystemPath(platform::Utf8ToUtf16(path));
        // Missing covers a path that does not exist, is neither a regular file nor a directory,
        // cannot be mapped to the local drive, or has no name.
        if (!exists || (!folder && !S_ISREG(status.st_mode)) || item.path.empty() || item.name.empty()) {
            candidate.problem = Candidate::Problem::Missing;
        } else if (folder) {
            // Folders take this branch before the size check, so a folder is never ZeroByte and
            // keeps no modification time.
            item.size = kFolderItemSize;
            item.isFolder = 1;
            // A dropped folder keeps packed 0 as drops always made it; the drive packs every
            // folder all the same.
            item.packed = batch->kind == UploadKind::Drop ? 0 : 1;
        } else if (status.st_size == 0) {
            candidate.problem = Candidate::Problem::ZeroByte;
        } else {
            item.size = static_cast<uint64_t>(status.st_size);
            item.modifiedTime = platform::FileTimeFromUnix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
            // A file is packed only when the archiver is switched on.
            item.packed = session_.Archiver().GetUseArchiver() ? 1 : 0;
        }
        // Set on every candidate, but empty unless the kind is Send.
        item.recipients = batch->recipients;
        if (candidate.problem == Candidate::Problem::None && batch->kind != UploadKind::Send) {
            const auto stored = own.find(item.name);
            // A complete own copy blocks the name. Only incomplete copies (say two interrupted
            // uploads of "a.txt") become leftovers, which Ask asks about and Start deletes.
            const bool complete = stored != own.end() &&
                                  std::any_of(stored->second.begin(), stored->second.end(),
                                              [](const ItemInfo& s) { return !s.incomplete; });
            // Two files of one name in one upload would make one stored name of two files.
            if (complete || !names.insert(item.name).second) {
                candidate.problem = Candidate::Problem::NameTaken;
            } else if (stored != own.end()) {
                candidate.leftovers = stored->second;
            }
        }
        if (candidate.problem == Candidate::Problem::None) {
            // Family id 0 is used only for the path check; this probe is never handed to the job
            // manager.
            JobFamily probe(0, &session_.LocalTree(), &tree, false);
            probe.sourcePath = item.path;
            probe.destinationPath = batch->folder.path + item.name;
            if (JobManager::CheckPaths(probe) == E_PATH_TOO_LONG) {
                candidate.problem = Candidate::Problem::PathTooLong;
            }
        }
        batch->candidates.push_back(std::move(candidate));
    }
    // The questions need the window thread.
    Back([this, batch] { Ask(batch); });
}

void TransferCommands::Ask(const std::shared_ptr<Batch>& batch) {
    using Problem = Candidate::Problem;
    QStringList leftOut;
    std::vector<Candidate> going;
    for (Candidate& candidate : batch->candidates) {
        const QString name = MailText::Plain(candidate.item.name);
        switch (candidate.problem) {
        case Problem::None:
            // Moved-from entries stay in batch->candidates until the assignment after the loop
            // replaces them.
            going.push_back(std::move(candidate));
            continue;
        case Problem::Missing:
            leftOut << name + QStringLiteral("：") + StringTable::Text(StringId::kLeftOutMissing);
            continue;
        case Problem::ZeroByte:
            // The other kinds tell each problem as it is met. A drop gathers the names in leftOut
            // and shows them in one message below, so leftOut is shown for drops only.
            if (batch->kind != UploadKind::Drop) {
                prompter_.Notice(owner_, StringTable::Text(StringId::kZeroByteUpload),
                                 StringTable::Text(StringId::kPromptTitle), kZeroByteNoticeMs);
            }
            leftOut << name + QStringLiteral("：") + StringTable::Text(StringId::kLeftOutZeroByte);
            continue;
        case Problem::NameTaken:
            if (batch->kind != UploadKind::Drop) {
                prompter_.Message(owner_, StringTable::Text(StringId::kNameAlreadyInMailbox));
            }
            leftOut << name + QStringLiteral("：") + StringTable::Text(StringId::kLeftOutNameTaken);
            continue;
        case Problem::PathTooLong:
            if (batch->kind != UploadKind::Drop) {
                prompter_.Message(owner_, StringTable::Text(StringId::kLeftOutPathTooLong));
            }
            leftOut << name + QStringLiteral("：") + StringTable::Text(StringId::kLeftOutPathTooLong);
            continue;
        }
    }
    // A drop names everything it left out at once, before anything starts.
    if (batch->kind == UploadKind::Drop && !leftOut.isEmpty()) {
        prompter_.Message(owner_, StringTable::Format(StringId::kDropLeftOut, {leftOut.join(u'\n')}));
    }
    std::vector<Candidate> asked;
    // Declining the leftover question leaves out this file; agreeing means Start deletes the
    // leftovers before uploading.
    for (Candidate& candidate : going) {
        if (!candidate.leftovers.empty() &&
            !prompter_.Question(owner_,
                                StringTable::Format(StringId::kLeftoverQuestion,
                                                    {MailText::Plain(candidate.item.name)}),
                                StringTable::Text(StringId::kPromptTitle))) {
            continue;
        }
        if (batch->encrypted) {
            std::string password;
            // A cancelled prompt leaves out this one object; the others go on.
            if (!prompter_.NewPassword(owner_, password)) continue;
            candidate.item.encrypted = 1;
            candidate.item.password = std::move(password);
        }
        asked.push_back(std::move(candidate));
    }
    batch->candidates = std::move(asked);
    // Nothing left means no worker hop; the command ends here.
    if (batch->candidates.empty()) {
        Finish();
        return;
    }
    worker_->Post([this, batch] { Start(batch); });
}

void TransferCommands::Start(const std::shared_ptr<Batch>& batch) {
    TreeStore& tree = session_.MailboxTree();
    JobManager& jobs = session_.Jobs();
    std::vector<Prepared> families;
    for (Candidate& candidate : batch->candidates) {
        // The new upload must not mix with the parts an interrupted one left.
        bool cleared = true;
        // Every leftover is tried even after one fails. Any failure skips the candidate and is
        // told as a file in use.
        for (const ItemInfo& leftover : candidate.leftovers) {
            if (tree.DeleteItem(leftover) != S_OK) cleared = false;
        }
        if (!cleared) {
            const QString name = MailText::Plain(candidate.item.name);
            // The name is captured by value, since candidate is gone when the message runs.
            Back([this, name] {
                prompter_.Message(owner_, StringTable::Format(StringId::kFileInUse, {name}),
                                  StringTable::Text(StringId::kDeleteFileTitle));
            });
            continue;
        }
        const ItemInfo& item = candidate.item;
        // Source is the local tree and destination the mailbox tree; the last argument is false
        // here and true in MakeDownload.
        auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &session_.LocalTree(), &tree, false);
        family->sourcePath = item.path;
        family->destinationPath = batch->folder.path + item.name;
        family->totalBytes = item.size;
        family->creationTime = platform::SystemTimeAsFileTime();
        // One FileJob per family, also for a folder, which travels as one item of kFolderItemSize.
        family->jobs.push_back(
            std::make_unique<FileJob>(jobs.NextJobId(), family.get(), item, batch->folder, BlockBytes()));
        // Made now but shown only if HandOver finds an equal family. The name and destination are
        // shortened to 48 characters.
        const QString notice = StringTable::Format(
            StringId::kDuplicateUpload,
            {StringTable::Shortened(MailText::Plain(item.name), kNoticePathLength),
             StringTable::Shortened(MailText::Plain(family->destinationPath), kNoticePathLength)});
        families.push_back({std::move(family), notice});
    }
    // Called even with no families, so the command still reaches Finish.
    HandOver(std::move(families));
}

void TransferCommands::HandOver(std::vector<Prepared> families) {
    JobManager& jobs = session_.Jobs();
    // The manager is started on the first family handed over.
    if (!jobs.IsRunning()) jobs.Start();
    QStringList notices;
    QList<int> ids;
    std::vector<int32_t> started;
    for (Prepared& prepared : families) {
        // A duplicate family is dropped and only its notice is kept.
        if (jobs.IsDuplicate(*prepared.family)) {
            notices << prepared.duplicateNotice;
            continue;
        }
        // Read before the move, because AddFamily takes the family.
        const int32_t id = prepared.family->id;
        if (Failed(jobs.AddFamily(std::move(prepared.family)))) {
            // A family the manager refuses is told with the path-too-long text.
            notices << StringTable::Text(StringId::kLeftOutPathTooLong);
            continue;
        }
        started.push_back(id);
        ids << id;
    }
    // Only the added families are resumed, all in one call.
    if (!started.empty()) jobs.ResumeFamilies(started);
    // The notices and ids are copied into the lambda, because the worker's locals are gone when it
    // runs.
    Back([this, notices, ids] {
        for (const QString& notice : notices) {
            prompter_.Notice(owner_, notice, StringTable::Text(StringId::kDuplicateTitle), kDuplicateNoticeMs);
        }
        if (!ids.isEmpty()) emit familiesStarted(ids);
        Finish();
    });
}

void TransferCommands::Download(const std::vector<std::u16string>& mailboxPaths,
                                const std::string& localFolder) {
    if (mailboxPaths.empty()) {
        Finish();
        return;
    }
    worker_->Post([this, mailboxPaths, localFolder] {
        TreeStore& tree = session_.MailboxTree();
        std::map<std::u16string, std::vector<ItemInfo>> folders;
        std::vector<std::unique_ptr<ObjectInfo>> sources;
        for (const std::u16string& path : mailboxPaths) {
            // A trailing "/" marks a folder. A folder the tree does not know is skipped without a
            // word.
            if (!path.empty() && path.back() == u'/') {
                auto folder = std::make_unique<ContainerInfo>();
                if (tree.GetContainerInfo(path, *folder)) sources.push_back(std::move(folder));
                continue;
            }
            // "/a/b.txt" gives "/a/". A path without "/" gives rfind npos, npos + 1 wraps to 0,
            // and the parent is "".
            const std::u16string parentPath = path.substr(0, path.rfind(u'/') + 1);
            // Each parent is listed once, however many of its files are asked for.
            auto items = folders.find(parentPath);
            if (items == folders.end()) {
                ContainerInfo parent;
                std::vector<ItemInfo> listed;
                // An unknown parent leaves an empty list, so its files find no copy.
                if (tree.GetContainerInfo(parentPath, parent)) listed = ItemsOf(tree, parent);
                items = folders.emplace(parentPath, std::move(listed)).first;
            }
            if (const ItemInfo* best = BestCopy(items->second, path)) {
                // A copy is made, since best points into the folders map.
                sources.push_back(std::make_unique<ItemInfo>(*best));
            }
        }
        DownloadResolved(std::move(sources), localFolder);
    });
}

void TransferCommands::Download(const std::vector<MailboxRowRef>& rows,
                                const ContainerInfo& mailboxFolder, const std::string& localFolder) {
    if (rows.empty()) {
        Finish();
        return;
    }
    worker_->Post([this, rows, mailboxFolder, localFolder] {
        TreeStore& tree = session_.MailboxTree();
        // Read once, for ResolveRow's fallback by path and key.
        const std::vector<ItemInfo> items = ItemsOf(tree, mailboxFolder);
        std::vector<std::unique_ptr<ObjectInfo>> sources;
        for (const MailboxRowRef& ref : rows) {
            std::unique_ptr<ObjectInfo> info = ResolveRow(tree, mailboxFolder, ref, &items);
            if (!info) continue;
            // Incomplete files cannot be downloaded.
            if (info->Kind() == ObjectKind::Item && static_cast<ItemInfo&>(*info).incomplete) continue;
            sources.push_back(std::move(info));
        }
        DownloadResolved(std::move(sources), localFolder);
    });
}

void TransferCommands::DownloadResolved(std::vector<std::unique_ptr<ObjectInfo>> sources,
                                        const std::string& localFolder) {
    std::error_code error;
    // A folder that is not there (any more) takes nothing, and says nothing.
    if (sources.empty() || localFolder.empty() || !fs::is_directory(localFolder, error)) {
        Back([this] { Finish(); });
        return;
    }
    ContainerInfo local;
    // The folder must map into the local tree; an unmapped one ends the command.
    local.path = session_.LocalDrive().MapFileSystemPath(platform::Utf8ToUtf16(localFolder));
    if (local.path.empty()) {
        Back([this] { Finish(); });
        return;
    }
    // With the trailing "/", MakeDownload can append a child name to form its destination path.
    if (local.path.back() != u'/') local.path += u'/';
    local.name = platform::Utf8ToUtf16(fs::path(localFolder).filename().string());
    std::vector<Prepared> families;
    for (const auto& source : sources) families.push_back(MakeDownload(*source, local, localFolder));
    HandOver(std::move(families));
}

TransferCommands::Prepared TransferCommands::MakeDownload(const ObjectInfo& source,
                                                          const ContainerInfo& local,
                                                          const std::string& localPath) {
    JobManager& jobs = session_.Jobs();
    // Mailbox tree as source and local tree as destination; the flag is true here, false for
    // uploads.
    auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &session_.MailboxTree(),
                                              &session_.LocalTree(), true);
    family->creationTime = platform::SystemTimeAsFileTime();
    // Appending "" adds a trailing separator, so "/home/u/dl" becomes "/home/u/dl/". The name
    // appended next serves the duplicate notice only.
    QString target = QString::fromStdString((fs::path(localPath) / "").string());
    if (source.Kind() == ObjectKind::Container) {
        const auto& folder = static_cast<const ContainerInfo&>(source);
        family->sourcePath = folder.path;
        // A folder's destination ends in "/", and its DirectoryJob carries no byte total.
        family->destinationPath = local.path + folder.name + u"/";
        family->jobs.push_back(std::make_unique<DirectoryJob>(jobs.NextJobId(), family.get(), folder, local));
        target += MailText::Plain(folder.name);
    } else {
        const auto& item = static_cast<const ItemInfo&>(source);
        family->sourcePath = item.path;
        family->destinationPath = local.path + item.name;
        family->totalBytes = item.size;
        family->jobs.push_back(
            std::make_unique<FileJob>(jobs.NextJobId(), family.get(), item, local, BlockBytes()));
        target += MailText::Plain(item.name);
    }
    // Shown only if HandOver finds an equal family.
    const QString notice = StringTable::Format(StringId::kDuplicateDownload,
                                               {MailText::Plain(family->sourcePath), target});
    return {std::move(family), notice};
}

void TransferCommands::Delete(const std::vector<MailboxRowRef>& rows, const ContainerInfo& mailboxFolder) {
    if (rows.empty()) {
        Finish();
        return;
    }
    worker_->Post([this, rows, mailboxFolder] {
        TreeStore& tree = session_.MailboxTree();
        const std::vector<ItemInfo> items = ItemsOf(tree, mailboxFolder);
        // unique_ptrs cannot be copied into the lambdas, so the list travels as a shared_ptr to
        // the window thread and back.
        auto chosen = std::make_shared<std::vector<std::unique_ptr<ObjectInfo>>>();
        for (const MailboxRowRef& ref : rows) {
            if (auto info = ResolveRow(tree, mailboxFolder, ref, &items)) chosen->push_back(std::move(info));
        }
        Back([this, chosen] { ConfirmDelete(chosen); });
    });
}

void TransferCommands::ConfirmDelete(const Chosen& chosen) {
    if (chosen->empty()) {
        Finish();
        return;
    }
    QString text;
    // One object is named, with a folder name shortened to 20 characters; several are counted.
    if (chosen->size() == 1) {
        const ObjectInfo& only = *chosen->front();
        const QString name = NameOf(only);
        text = StringTable::Format(StringId::kConfirmDeleteOne,
                                   {only.Kind() == ObjectKind::Container
                                        ? StringTable::Shortened(name, kQuestionFolderName)
                                        : name});
    } else {
        text = StringTable::Format(StringId::kConfirmDeleteMany, {static_cast<int>(chosen->size())});
    }
    // Declining deletes nothing.
    if (!prompter_.Question(owner_, text, StringTable::Text(StringId::kConfirmDeleteTitle))) {
        Finish();
        return;
    }
    // Each object is tried, and failures are collected by name rather than stopping the loop.
    worker_->Post([this, chosen] {
        TreeStore& tree = session_.MailboxTree();
        QStringList failedFolders;
        QStringList failedFiles;
        for (const auto& info : *chosen) {
            if (info->Kind() == ObjectKind::Container) {
                if (tree.DeleteContainer(static_cast<const ContainerInfo&>(*info)) != S_OK) {
                    failedFolders << NameOf(*info);
                }
            } else if (tree.DeleteItem(static_cast<const ItemInfo&>(*info)) != S_OK) {
                failedFiles << NameOf(*info);
            }
        }
        Back([this, failedFolders, failedFiles] {
            // One message per failure, folders first.
            for (const QString& name : failedFolders) {
                prompter_.Message(owner_, StringTable::Format(StringId::kFolderInUse, {name}),
                                  StringTable::Text(StringId::kDeleteFolderTitle));
            }
            for (const QString& name : failedFiles) {
                prompter_.Message(owner_, StringTable::Format(StringId::kFileInUse, {name}),
                                  StringTable::Text(StringId::kDeleteFileTitle));
            }
            // Sent even when every deletion failed, so the pane lists its folder again.
            emit mailboxChanged();
            Finish();
        });
    });
}

}  // namespace harbolinth
