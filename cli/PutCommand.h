#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/ItemInfo.h"

namespace harbolinth {

class CommandLine;
class Console;
class JobFamily;
class MailboxSession;
class PasswordSource;
class ProgressPrinter;
class Session;

// `put`: each path, file or folder, becomes one family with one file job through the job
// manager. A folder travels as one archive. A name the mailbox already holds as a whole
// file is refused; the parts an interrupted upload of the same name left behind are
// deleted first, so that the new upload does not mix with them. With --to the files go to
// those addresses instead of the account's own mailbox.
class PutCommand {
public:
    PutCommand(MailboxSession& mailbox, Console& console, const CommandLine& line);
    int Run(PasswordSource& passwords);

private:
    struct Upload {
        ItemInfo item;
        std::string label;
        uint64_t bytes = 0;               // what the upload amounts to, for the progress
        std::vector<ItemInfo> leftovers;  // incomplete files of the same name
    };

    void Fail(const std::string& what, const std::string& why);
    bool Prepare(const std::string& pathText, const std::vector<ItemInfo>& stored, Upload& upload);
    bool CheckName(Upload& upload, const std::vector<ItemInfo>& stored);
    bool AddPassword(PasswordSource& passwords, std::vector<Upload>& uploads);
    void RememberFriends();
    bool RemoveLeftovers(const Upload& upload);
    std::unique_ptr<JobFamily> MakeFamily(const Upload& upload, ProgressPrinter& printer);

    MailboxSession& mailbox_;
    Console& console_;
    const CommandLine& line_;
    Session& session_;
    std::set<std::u16string> names_;
    int failures_ = 0;
};

}  // namespace harbolinth
