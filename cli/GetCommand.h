#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/MailboxSession.h"
#include "store/ContainerInfo.h"
#include "store/ItemInfo.h"

namespace harbolinth {

class CommandLine;
class Console;
class JobFamily;
class PasswordSource;
class ProgressPrinter;

// `get`: each named file becomes one download family through the job manager, into the
// destination folder (the working folder unless --dest names one). The file gets the
// stored file's time. An encrypted file's password comes from the password source; a
// download that ends without its file (the password was wrong or missing) is a failure.
//
// Nothing in the way is replaced unasked: a taken destination (or, for a folder, a file of
// the same name inside it) is replaced with --overwrite, left and skipped with
// --skip-existing, and otherwise asked about on a terminal (覆盖 / 全部覆盖 / 跳过 / 全部跳过
// / 取消: 取消 cancels that download) or refused, naming it. A skipped file is no failure.
class GetCommand {
public:
    GetCommand(MailboxSession& mailbox, Console& console, const CommandLine& line);
    int Run(PasswordSource& passwords);

private:
    // Answers of the password prompt, which the local drive calls on its pool threads, and
    // the families withdrawn on a name clash, which the job manager's thread verifies.
    struct Prompts {
        std::mutex mutex;
        std::map<std::u16string, int> attempts;
        std::map<std::u16string, int> declined;  // at which attempt
        std::set<int32_t> skipped;
        std::set<int32_t> cancelled;
    };
    struct Target {
        std::string name;
        std::filesystem::path path;
    };
    enum class Standing { Ask, OverwriteAll, SkipAll };

    bool ChooseDestination(std::filesystem::path& folder, ContainerInfo& container);
    void InstallPrompt(PasswordSource& passwords);
    const ItemInfo* Find(const std::string& name, const std::vector<ItemInfo>& stored);
    std::unique_ptr<JobFamily> MakeFamily(const ItemInfo& item, const ContainerInfo& container,
                                          const std::filesystem::path& folder,
                                          ProgressPrinter& printer);
    MailboxSession::NameClashAnswer AnswerNameClash(JobFamily& family);
    // The user's choice for a clash when nothing stands yet: 0 覆盖 ... 4 取消, -1 none.
    int AskAboutClash(const Target& target);
    // What is in the way, named for the user.
    static std::string ClashText(const Target& target);

    MailboxSession& mailbox_;
    Console& console_;
    const CommandLine& line_;
    std::shared_ptr<Prompts> prompts_ = std::make_shared<Prompts>();
    std::map<int32_t, Target> targets_;  // by family id
    std::set<int32_t> answeredOverwrite_;
    Standing standing_ = Standing::Ask;
    int failures_ = 0;
};

}  // namespace harbolinth
