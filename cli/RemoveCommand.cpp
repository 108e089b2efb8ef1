/*
 * Runs `rm`: lists the mailbox once, then deletes every stored item whose name matches each
 * distinct operand, reports each failed item and each name not found, and fails the exit status
 * when any name was not fully removed.
 */
#include "cli/RemoveCommand.h"

#include <set>
#include <string>
#include <vector>

#include "app/session/Session.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ErrorText.h"
#include "cli/ExitStatus.h"
#include "cli/MailboxSession.h"
#include "platform/TextCodec.h"
#include "store/TreeStore.h"

namespace harbolinth {

int RemoveCommand::Run(MailboxSession& mailbox, Console& console, const CommandLine& line) {
    std::vector<ItemInfo> stored;
    if (!mailbox.List(stored)) return kExitFailed;
    TreeStore& tree = mailbox.GetSession().MailboxTree();
    int failures = 0;
    std::set<std::string> done;
    for (const std::string& name : line.operands) {
        // A name given twice is handled once, so `rm a a` does not report a second, missing "a".
        if (!done.insert(name).second) continue;
        const std::u16string wanted = platform::Utf8ToUtf16(name);
        bool found = false;
        bool removed = true;
        for (const ItemInfo& item : stored) {
            if (item.name != wanted) continue;
            found = true;
            // The drive answers 0 when every part's mail went, else a failure or 1.
            const HRESULT result = tree.DeleteItem(item);
            if (result == S_OK) continue;
            // Any answer but S_OK counts against the name, even a non-failing one such as 1, while
            // the other items of that name are still tried.
            removed = false;
            console.PrintError(
                "失败：删除 " + name + "：" +
                (Failed(result) ? ErrorText::Describe(result) : std::string("无法删除文件")));
        }
        if (!found) console.PrintError("失败：删除 " + name + "：邮箱中没有此文件");
        if (found && removed) {
            console.Print("已删除：" + name);
        } else {
            ++failures;
        }
    }
    return failures == 0 ? kExitDone : kExitFailed;
}

}  // namespace harbolinth
