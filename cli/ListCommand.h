#pragma once

#include <string>

#include "mail/pop3/MailIndex.h"
#include "store/ItemInfo.h"

namespace harbolinth {

class Console;
class MailboxSession;

// `ls`: one line per stored file, tab-separated: name, size (the file's own; the mails'
// with "（邮件大小）" for files whose mails do not tell it), parts found/total, how it
// is stored (普通, 压缩 or 加密), date, "不完整" for a file whose parts are not all in
// the mailbox, and "来自 ADDRESS" for a file that another address mailed to the account.
// Names and senders come from mail and are shown escaped (see TerminalText).
class ListCommand {
public:
    static int Run(MailboxSession& mailbox, Console& console);

    // The line for one item; the index gives the part count its first mail's Subject names.
    static std::string Line(const ItemInfo& item, const MailIndex& index);
    // "2026-12-13 14:08" in local time, as the mailbox pane shows times; "未知时间" for 0.
    static std::string LocalTimeText(uint64_t fileTime);
};

}  // namespace harbolinth
