/*
 * Runs the download command. It resolves the destination folder, lists the mailbox, builds one job
 * family per distinct requested name and hands them to the mailbox session, which calls back on
 * name clashes. The shared Prompts object is reached by the password callback on pool threads, by
 * each family's verify closure and by AnswerNameClash, so every access takes its mutex. Lookup
 * failures and run failures are summed in failures_ to pick the exit status.
 */
#include "cli/GetCommand.h"

#include "app/session/Session.h"
#include "cli/ChoicePrompt.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ErrorText.h"
#include "cli/ExitStatus.h"
#include "cli/MailboxSession.h"
#include "cli/PasswordSource.h"
#include "cli/ProgressPrinter.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transfer/JobManager.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {

namespace fs = std::filesystem;

namespace {

// The choices of the overwrite question, in the order they are shown.
enum Choice : int { kNoAnswer = -1, kOverwrite, kOverwriteAll, kSkip, kSkipAll, kCancel };

}  // namespace

GetCommand::GetCommand(MailboxSession& mailbox, Console& console, const CommandLine& line)
    : mailbox_(mailbox), console_(console), line_(line) {}

// Order matters: MakeFamily needs the container path and the listed items, so it runs only after
// both the destination and the listing have succeeded.
int GetCommand::Run(PasswordSource& passwords) {
    fs::path folder;
    ContainerInfo container;
    if (!ChooseDestination(folder, container)) return kExitFailed;
    std::vector<ItemInfo> stored;
    if (!mailbox_.List(stored)) return kExitFailed;
    InstallPrompt(passwords);

    ProgressPrinter printer(console_);
    std::vector<std::unique_ptr<JobFamily>> families;
    std::set<std::string> asked;
    for (const std::string& name : line_.operands) {
        // Duplicate operands are dropped, so naming the same file twice makes one family.
        if (!asked.insert(name).second) continue;
        if (const ItemInfo* item = Find(name, stored)) {
            // Names that are not found were already reported and counted by Find, and they get no
            // family.
            families.push_back(MakeFamily(*item, container, folder, printer));
        }
    }
    if (line_.overwrite) standing_ = Standing::OverwriteAll;
    if (line_.skipExisting) standing_ = Standing::SkipAll;
    failures_ += mailbox_.RunFamilies(std::move(families), printer,
                                      [this](JobFamily& family) { return AnswerNameClash(family); });
    return failures_ == 0 ? kExitDone : kExitFailed;
}

bool GetCommand::ChooseDestination(fs::path& folder, ContainerInfo& container) {
    std::error_code error;
    // With no --dest the working folder is used. canonical resolves relative parts and links, and
    // it fails when the path does not exist.
    const fs::path named =
        line_.destination.empty() ? fs::current_path(error) : fs::path(line_.destination);
    folder = error ? fs::path() : fs::canonical(named, error);
    if (error || !fs::is_directory(folder, error)) {
        console_.PrintError("目标文件夹不存在：" +
                            (line_.destination.empty() ? named.string() : line_.destination));
        return false;
    }
    std::u16string path = mailbox_.GetSession().LocalDrive().MapFileSystemPath(
        platform::Utf8ToUtf16(folder.string()));
    if (path.empty()) {
        console_.PrintError("无法访问目标文件夹：" + folder.string());
        return false;
    }
    // The container path must end in a slash because MakeFamily appends the item name directly to
    // it.
    if (path.back() != u'/') path += u'/';
    container.path = path;
    container.name = platform::Utf8ToUtf16(folder.filename().string());
    return true;
}

void GetCommand::InstallPrompt(PasswordSource& passwords) {
    std::shared_ptr<Prompts> prompts = prompts_;
    // The callback holds prompts by shared_ptr but passwords by reference, so the password source
    // must outlive the session's use of this prompt.
    mailbox_.GetSession().SetPasswordPrompt(
        [prompts, &passwords](const std::u16string& name, std::string& password) {
            std::lock_guard lock(prompts->mutex);
            // Attempts are counted per name: the first call for a name passes 1, a retry after a
            // refused password passes 2, and so on.
            const int attempt = ++prompts->attempts[name];
            if (passwords.ArchivePassword(platform::Utf16ToUtf8(name), attempt, password)) {
                return true;
            }
            // emplace keeps the first declined attempt for a name. verify uses it to tell a
            // missing password (declined at attempt 1) from a wrong one (declined later).
            prompts->declined.emplace(name, attempt);
            return false;
        });
}

const ItemInfo* GetCommand::Find(const std::string& name, const std::vector<ItemInfo>& stored) {
    const std::u16string wanted = platform::Utf8ToUtf16(name);
    bool incomplete = false;
    const ItemInfo* foreign = nullptr;
    // Incomplete copies only decide the error message. Among complete copies, the first one not
    // marked foreign is returned at once, else the first foreign one.
    for (const ItemInfo& item : stored) {
        if (item.name != wanted) continue;
        incomplete = incomplete || item.incomplete;
        if (item.incomplete) continue;
        // Anyone can mail a file of that name to the account: its own copy comes first.
        if (!item.foreignSender) return &item;
        if (!foreign) foreign = &item;
    }
    if (foreign) return foreign;
    // If only incomplete copies carry the name, the message says the file is incomplete; if none
    // carries it, it says the file is not in the mailbox.
    console_.PrintError("失败：下载 " + name + "：" +
                        (incomplete ? "文件不完整，无法下载" : "邮箱中没有此文件"));
    ++failures_;
    return nullptr;
}

std::unique_ptr<JobFamily> GetCommand::MakeFamily(const ItemInfo& item,
                                                  const ContainerInfo& container,
                                                  const fs::path& folder,
                                                  ProgressPrinter& printer) {
    Session& session = mailbox_.GetSession();
    JobManager& jobs = session.Jobs();
    auto family = std::make_unique<JobFamily>(jobs.NextFamilyId(), &session.MailboxTree(),
                                              &session.LocalTree(), true);
    family->sourcePath = item.path;
    family->destinationPath = container.path + item.name;
    family->totalBytes = item.size;
    family->creationTime = platform::SystemTimeAsFileTime();
    family->jobs.push_back(std::make_unique<FileJob>(jobs.NextJobId(), family.get(), item,
                                                     container, mailbox_.BlockBytes()));
    if (line_.overwrite) family->overwrite = OverwriteDecision::OverwriteAll;

    // The local drive ends a download whose password was declined without a file and
    // calls that a success; here it is a failure.
    const fs::path target = folder / platform::Utf16ToUtf8(item.name);
    // targets_ keeps each family's display name and local path for AnswerNameClash and ClashText.
    targets_[family->id] = Target{platform::Utf16ToUtf8(item.name), target};
    std::shared_ptr<Prompts> prompts = prompts_;
    const std::u16string name = item.name;
    const int32_t id = family->id;
    // verify turns a finished family's state into its outcome. It captures copies of target, name
    // and id plus the shared Prompts, not this GetCommand.
    auto verify = [prompts, target, name, id]() -> HRESULT {
        {
            std::lock_guard lock(prompts->mutex);
            // The withdrawn sets are checked first, so a skipped or cancelled family reports
            // S_FALSE or E_ABORT rather than a missing file.
            if (prompts->skipped.count(id)) return S_FALSE;
            if (prompts->cancelled.count(id)) return E_ABORT;
            const auto declined = prompts->declined.find(name);
            if (declined != prompts->declined.end()) {
                return declined->second == 1 ? kPasswordPromptMissing : kArchiveWrongPassword;
            }
        }
        std::error_code error;
        return fs::exists(fs::symlink_status(target, error)) ? S_OK : E_FILE_NOT_FOUND;
    };
    printer.Track(family->id, "下载 " + platform::Utf16ToUtf8(item.name), item.size, verify);
    return family;
}

MailboxSession::NameClashAnswer GetCommand::AnswerNameClash(JobFamily& family) {
    using Answer = MailboxSession::NameClashAnswer;
    const auto found = targets_.find(family.id);
    if (found == targets_.end()) return Answer::Fail;
    const Target& target = found->second;
    // Replacing was allowed and the name is still taken: a folder stands where a file goes
    // or the other way round, which no answer changes.
    if (line_.overwrite || answeredOverwrite_.count(family.id)) {
        console_.PrintError("无法替换：" + target.path.string() + "（文件和文件夹不能互相替换）");
        return Answer::Fail;
    }
    // A standing SkipAll or OverwriteAll answers without asking. Otherwise the user is asked only
    // when ChoicePrompt::CanAsk allows it.
    int choice = standing_ == Standing::SkipAll        ? kSkip
                 : standing_ == Standing::OverwriteAll ? kOverwrite
                                                       : kNoAnswer;
    if (choice == kNoAnswer && ChoicePrompt::CanAsk()) choice = AskAboutClash(target);
    if (choice == kNoAnswer) {
        console_.PrintError(ClashText(target) + "（覆盖请加 --overwrite，跳过请加 --skip-existing）");
        return Answer::Fail;
    }
    // The "all" choices set the standing, so later clashes in this run get the same answer without
    // a question.
    if (choice == kOverwriteAll) standing_ = Standing::OverwriteAll;
    if (choice == kSkipAll) standing_ = Standing::SkipAll;
    if (choice == kOverwrite || choice == kOverwriteAll) {
        answeredOverwrite_.insert(family.id);
        return Answer::Overwrite;
    }
    {
        // Recorded under the mutex because verify reads these sets on the job manager's thread.
        std::lock_guard lock(prompts_->mutex);
        (choice == kCancel ? prompts_->cancelled : prompts_->skipped).insert(family.id);
    }
    if (choice != kCancel) {
        console_.Print("已跳过：下载 " + target.name + "（已存在：" + target.path.string() + "）");
    }
    return Answer::Withdraw;
}

int GetCommand::AskAboutClash(const Target& target) {
    // The progress line is cleared first, so the question is not drawn over it.
    console_.ClearProgress();
    return ChoicePrompt::Ask(ClashText(target), {"覆盖", "全部覆盖", "跳过", "全部跳过", "取消"});
}

std::string GetCommand::ClashText(const Target& target) {
    // A folder download clashes with files inside a folder that is there already.
    std::error_code error;
    // is_directory on symlink_status is false for a link, so a link to a folder is described as a
    // taken target.
    const bool folder = fs::is_directory(fs::symlink_status(target.path, error));
    return (folder ? "目标文件夹中已有同名的文件：" : "目标已存在：") + target.path.string();
}

}  // namespace harbolinth
