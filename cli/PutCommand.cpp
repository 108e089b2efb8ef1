/*
 * Uploads local files and folders to the account's mailbox, or sends them to recipients. Run lists
 * the mailbox first so each operand's name can be checked against it. It then prepares one Upload
 * per operand, asks one encryption password for all of them, records new recipients in the friends
 * list, and removes the incomplete leftovers of earlier uploads. Each upload becomes one family,
 * which the mailbox session runs with a ProgressPrinter. A bad operand is reported and counted in
 * failures_ without stopping the others, and the exit status is failed when any operand or family
 * failed.
 */
#include "cli/PutCommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "app/session/Session.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ErrorText.h"
#include "cli/ExitStatus.h"
#include "cli/MailboxSession.h"
#include "cli/PasswordSource.h"
#include "cli/ProgressPrinter.h"
#include "config/FriendsList.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "store/TreeStore.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobManager.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {

namespace {

namespace fs = std::filesystem;

// A folder travels as one archive; its item carries this size, as the window layer's does.
constexpr uint64_t kFolderItemSize = 4096;

// Sums the sizes of the regular files under folder, for the speed and the final line. Folders that
// cannot be entered are skipped, and an iteration error ends the count with what has been summed
// so far.
uint64_t FolderBytes(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) total += it->file_size(sizeError);
    }
    return total;
}

// The absolute path of what the user named, its folders resolved, its own name kept.
fs::path FullPath(const std::string& text, std::error_code& error) {
    // For example, "docs/" run from /home/u normalizes to "/home/u/docs/", whose filename is
    // empty; the loop strips it to "/home/u/docs". The root has no filename and is its own parent,
    // so it yields an empty path.
    fs::path path = fs::absolute(fs::path(text), error).lexically_normal();
    if (error) return {};
    while (!path.has_filename() && path.has_parent_path() && path != path.parent_path()) {
        path = path.parent_path();
    }
    if (!path.has_filename()) return {};
    // Only the parent is made canonical, so links among the folders are resolved while a symlink
    // named as the operand keeps its own name.
    const fs::path parent = fs::canonical(path.parent_path(), error);
    return error ? fs::path() : parent / path.filename();
}

}  // namespace

PutCommand::PutCommand(MailboxSession& mailbox, Console& console, const CommandLine& line)
    : mailbox_(mailbox), console_(console), line_(line), session_(mailbox.GetSession()) {}

int PutCommand::Run(PasswordSource& passwords) {
    std::vector<ItemInfo> stored;
    // The listing is needed before Prepare, because CheckName compares names against it.
    if (!mailbox_.List(stored)) return kExitFailed;
    std::vector<Upload> uploads;
    for (const std::string& path : line_.operands) {
        Upload upload;
        if (Prepare(path, stored, upload)) uploads.push_back(std::move(upload));
    }
    // No password is asked when every operand was refused.
    if (!uploads.empty() && line_.encrypt && !AddPassword(passwords, uploads)) return kExitFailed;
    if (!line_.recipients.empty()) RememberFriends();
    std::vector<std::unique_ptr<JobFamily>> families;
    ProgressPrinter printer(console_);
    for (Upload& upload : uploads) {
        // An upload whose leftovers could not be removed gets no family; its failure is already
        // counted.
        if (!RemoveLeftovers(upload)) continue;
        families.push_back(MakeFamily(upload, printer));
    }
    // RunFamilies returns how many families failed, and that count is added to the operand
    // failures.
    failures_ += mailbox_.RunFamilies(std::move(families), printer);
    // The parts of a failed upload hold the file's content; nothing is resumed later.
    session_.LocalDrive().EmptyWorkingFolder();
    return failures_ == 0 ? kExitDone : kExitFailed;
}

void PutCommand::Fail(const std::string& what, const std::string& why) {
    console_.PrintError("失败：" + what + "：" + why);
    ++failures_;
}

bool PutCommand::Prepare(const std::string& pathText, const std::vector<ItemInfo>& stored,
                         Upload& upload) {
    std::error_code error;
    const fs::path path = FullPath(pathText, error);
    struct stat status {};
    // stat follows symlinks, so a link is uploaded as whatever its target is, file or folder.
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        Fail("上传 " + pathText, ErrorText::Describe(E_FILE_NOT_FOUND));
        return false;
    }
    const bool folder = S_ISDIR(status.st_mode);
    if (!folder && !S_ISREG(status.st_mode)) {
        Fail("上传 " + pathText, "不是文件或文件夹");
        return false;
    }
    // Zero-byte files are refused; an empty folder is not.
    if (!folder && status.st_size == 0) {
        Fail("上传 " + pathText, "不支持上传0字节文件!");
        return false;
    }
    const std::u16string storePath =
        session_.LocalDrive().MapFileSystemPath(platform::Utf8ToUtf16(path.string()));
    // An empty mapped path means the local drive cannot reach this path.
    if (storePath.empty()) {
        Fail("上传 " + pathText, "无法访问此路径");
        return false;
    }
    ItemInfo& item = upload.item;
    item.name = platform::Utf8ToUtf16(path.filename().string());
    item.path = storePath;
    const std::string name = path.filename().string();
    upload.label = (line_.recipients.empty() ? "上传 " : "发送 ") + name;
    // Checked before the sizes are read, so a refused name costs no folder walk.
    if (!CheckName(upload, stored)) return false;
    if (folder) {
        // The item carries the fixed folder size, while upload.bytes holds the real total for the
        // speed and the final line.
        item.size = kFolderItemSize;
        item.isFolder = 1;
        item.packed = 1;
        upload.bytes = FolderBytes(path);
    } else {
        item.size = static_cast<uint64_t>(status.st_size);
        item.modifiedTime =
            platform::FileTimeFromUnix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
        // A file is packed only when the archiver is set to be used; a folder always is.
        item.packed = session_.Archiver().GetUseArchiver();
        upload.bytes = item.size;
    }
    item.recipients = line_.recipients;
    return true;
}

// One name, one file: the mailbox lists files by name.
bool PutCommand::CheckName(Upload& upload, const std::vector<ItemInfo>& stored) {
    const std::u16string& name = upload.item.name;
    // Also catches two operands with the same file name from different folders, even when sending
    // to recipients.
    if (!names_.insert(name).second) {
        Fail(upload.label, "同名的文件已在本次上传中");
        return false;
    }
    // With recipients, the mailbox listing is not checked, neither for taken names nor for
    // leftovers.
    if (!line_.recipients.empty()) return true;
    for (const ItemInfo& item : stored) {
        // What another address mailed to the account neither blocks the name nor is the
        // leftover of an upload of ours.
        if (item.name != name || item.foreignSender) continue;
        // A complete stored file blocks the name; each incomplete one is queued for deletion
        // before this upload runs.
        if (!item.incomplete) {
            Fail(upload.label, "邮箱中已存在此文件名！");
            return false;
        }
        upload.leftovers.push_back(item);
    }
    return true;
}

bool PutCommand::AddPassword(PasswordSource& passwords, std::vector<Upload>& uploads) {
    std::string password;
    if (!passwords.NewArchivePassword(password)) return false;
    for (Upload& upload : uploads) {
        // The same password encrypts every upload of this run.
        upload.item.encrypted = 1;
        upload.item.password = password;
    }
    return true;
}

void PutCommand::RememberFriends() {
    FriendsList friendsList(session_.Folders());
    std::vector<std::string> friends;
    friendsList.LoadFriends(friends);
    const size_t before = friends.size();
    for (const std::string& address : line_.recipients) {
        // Checked against the growing list, so a recipient given twice is added only once.
        if (std::find(friends.begin(), friends.end(), address) == friends.end()) {
            friends.push_back(address);
        }
    }
    // The file is written only when something was added.
    if (friends.size() != before) friendsList.SaveFriends(friends);
}

bool PutCommand::RemoveLeftovers(const Upload& upload) {
    for (const ItemInfo& leftover : upload.leftovers) {
        console_.PrintError("删除未完成的旧上传：" + platform::Utf16ToUtf8(leftover.name));
        const HRESULT removed = session_.MailboxTree().DeleteItem(leftover);
        // Anything but S_OK counts as a failure, S_FALSE included, but only a failure code gets a
        // description appended. Removal stops at the first leftover that fails.
        if (removed != S_OK) {
            Fail(upload.label,
                 "无法删除未完成的旧上传" +
                     (Failed(removed) ? "：" + ErrorText::Describe(removed) : std::string()));
            return false;
        }
    }
    return true;
}

std::unique_ptr<JobFamily> PutCommand::MakeFamily(const Upload& upload, ProgressPrinter& printer) {
    JobManager& jobs = session_.Jobs();
    const ContainerInfo folder = mailbox_.AccountFolder();
    auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &session_.LocalTree(),
                                              &session_.MailboxTree(), false);
    family->sourcePath = upload.item.path;
    family->destinationPath = folder.path + upload.item.name;
    // totalBytes is the item size, which is 4096 for a folder, not the summed bytes given to the
    // printer.
    family->totalBytes = upload.item.size;
    family->creationTime = platform::SystemTimeAsFileTime();
    family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), upload.item,
                                                     folder, mailbox_.BlockBytes()));
    // Tracked here, before RunFamilies hands the family over, so no event arrives for an id the
    // printer does not know.
    printer.Track(family->id, upload.label, upload.bytes);
    return family;
}

}  // namespace harbolinth
