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
    static int Run(MailboxSession& mailbox, Console& console, bool longListing = false);

    // The line for one item; the index gives the part count its first mail's Subject names.
    static std::string Line(const ItemInfo& item, const MailIndex& index);
    // `ls -l`: every column always there, so scripts split it alike on every line: name,
    // size, parts found/total, how it is stored, date, 完整 or 不完整, the sender (the
    // account's own included; 发件人不明 when the mails name none), and 可校验 when every
    // part found carries its hash, else 无法校验 (files of earlier versions).
    static std::string LongLine(const ItemInfo& item, const MailIndex& index);
    // Whether every part found carries the SHA-256 of its attachment.
    static bool IsVerifiable(const ItemInfo& item);
    // "2026-12-13 14:08" in local time, as the mailbox pane shows times; "未知时间" for 0.
    static std::string LocalTimeText(uint64_t fileTime);
};

}  // namespace harbolinth
