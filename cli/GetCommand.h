#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/ContainerInfo.h"
#include "store/ItemInfo.h"

namespace harbolinth {

class CommandLine;
class Console;
class JobFamily;
class MailboxSession;
class PasswordSource;
class ProgressPrinter;

// `get`: each named file becomes one download family through the job manager, into the
// destination folder (the working folder unless --dest names one). The file gets the
// stored file's time. An encrypted file's password comes from the password source; a
// download that ends without its file (the password was wrong or missing) is a failure.
class GetCommand {
public:
    GetCommand(MailboxSession& mailbox, Console& console, const CommandLine& line);
    int Run(PasswordSource& passwords);

private:
    // Answers of the password prompt, which the local drive calls on its pool threads.
    struct Prompts {
        std::mutex mutex;
        std::map<std::u16string, int> attempts;
        std::map<std::u16string, int> declined;  // at which attempt
    };

    bool ChooseDestination(std::filesystem::path& folder, ContainerInfo& container);
    void InstallPrompt(PasswordSource& passwords);
    const ItemInfo* Find(const std::string& name, const std::vector<ItemInfo>& stored);
    std::unique_ptr<JobFamily> MakeFamily(const ItemInfo& item, const ContainerInfo& container,
                                          const std::filesystem::path& folder,
                                          ProgressPrinter& printer);

    MailboxSession& mailbox_;
    Console& console_;
    const CommandLine& line_;
    std::shared_ptr<Prompts> prompts_ = std::make_shared<Prompts>();
    int failures_ = 0;
};

}  // namespace harbolinth
