#include "cli/ListCommand.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "app/session/Session.h"
#include "cli/Console.h"
#include "cli/ExitStatus.h"
#include "cli/MailboxSession.h"
#include "cli/ProgressPrinter.h"
#include "cli/TerminalText.h"
#include "mail/pop3/POP3.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "mailstore/PartSubject.h"
#include "mailstore/StoredFileCheck.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"

namespace harbolinth {

namespace {

// How many parts the file has in all: the count its first mail's Subject names. The
// listing keeps only the parts it found.
int32_t PartTotal(const ItemInfo& item, const MailIndex& index) {
    const MailRecord* first = index.Find(item.remoteKey);
    if (first == nullptr) return static_cast<int32_t>(item.parts.size());
    return PartSubject::Parse(first->Name()).partCount;
}

const char* StorageWord(const ItemInfo& item) {
    if (item.encrypted) return "加密";
    return item.packed ? "压缩" : "普通";
}

std::string SenderText(const ItemInfo& item) {
    return item.sender.empty() ? std::string("发件人不明") : TerminalText::Escape(item.sender);
}

// Name, size, parts, how it is stored and date: what both listings begin with.
std::string CommonColumns(const ItemInfo& item, const MailIndex& index) {
    std::string line = TerminalText::Escape(platform::Utf16ToUtf8(item.name));
    // Mails of earlier versions tell only their own size: base64 and headers included.
    line += '\t' + ProgressPrinter::HumanSize(item.size) + (item.originalSize ? "" : "（邮件大小）");
    line += '\t' + std::to_string(item.parts.size()) + "/" + std::to_string(PartTotal(item, index));
    line += '\t';
    line += StorageWord(item);
    line += '\t' + ListCommand::LocalTimeText(item.modifiedTime);
    return line;
}

}  // namespace

bool ListCommand::IsVerifiable(const ItemInfo& item) {
    return StoredFileCheck::IsVerifiable(item);
}

int ListCommand::Run(MailboxSession& mailbox, Console& console, bool longListing) {
    std::vector<ItemInfo> items;
    if (!mailbox.List(items)) return kExitFailed;
    MailIndex index;
    mailbox.GetSession().MailboxDrive().GetPop3().GetIndex(index);
    for (const ItemInfo& item : items) {
        console.Print(longListing ? LongLine(item, index) : Line(item, index));
    }
    if (items.empty() && console.OutputIsTerminal()) console.Print("（邮箱中没有文件）");
    return kExitDone;
}

std::string ListCommand::Line(const ItemInfo& item, const MailIndex& index) {
    std::string line = CommonColumns(item, index);
    if (item.incomplete) line += "\t不完整";
    if (item.foreignSender) line += "\t来自 " + SenderText(item);
    return line;
}

std::string ListCommand::LongLine(const ItemInfo& item, const MailIndex& index) {
    std::string line = CommonColumns(item, index);
    line += item.incomplete ? "\t不完整" : "\t完整";
    line += '\t' + SenderText(item);
    line += IsVerifiable(item) ? "\t可校验" : "\t无法校验";
    return line;
}

std::string ListCommand::LocalTimeText(uint64_t fileTime) {
    // A mail without a readable date has no time to show.
    if (fileTime == 0) return "未知时间";
    const std::time_t seconds = platform::UnixFromFileTime(fileTime).tv_sec;
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return "未知时间";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

}  // namespace harbolinth
