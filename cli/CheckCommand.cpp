/*
 * Runs `check` over the mailbox that MailboxSession has already opened. It lists the stored files,
 * fetches the POP3 mail index once and hands both to one StoredFileCheck. That check then judges
 * each chosen file in turn. Each finding becomes one output line. Every error, damaged or
 * incomplete file and unknown name adds to a failure count, and that count alone decides the exit
 * status.
 */
#include "cli/CheckCommand.h"

#include <set>
#include <vector>

#include "app/session/Session.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ErrorText.h"
#include "cli/ExitStatus.h"
#include "cli/MailboxSession.h"
#include "cli/TerminalText.h"
#include "mail/pop3/POP3.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "platform/TextCodec.h"

namespace harbolinth {

namespace {

using Verdict = StoredFileCheck::Verdict;

// The stored files the command names, in the order named, each name once; all of them
// when none is named. Names not stored are told and counted.
std::vector<const ItemInfo*> Chosen(const std::vector<ItemInfo>& stored, const CommandLine& line,
                                    Console& console, int& failures) {
    std::vector<const ItemInfo*> chosen;
    if (line.operands.empty()) {
        for (const ItemInfo& item : stored) chosen.push_back(&item);
        return chosen;
    }
    std::set<std::string> done;
    for (const std::string& name : line.operands) {
        // A repeated name is skipped, so "check a a" checks a once.
        if (!done.insert(name).second) continue;
        const std::u16string wanted = platform::Utf8ToUtf16(name);
        const size_t before = chosen.size();
        // Names are compared as UTF-16; every stored item with that name is taken, so one name can
        // add several entries.
        for (const ItemInfo& item : stored) {
            if (item.name == wanted) chosen.push_back(&item);
        }
        // Nothing was added for this name, so it is not stored.
        if (chosen.size() == before) {
            console.PrintError("失败：校验 " + TerminalText::Escape(name) + "：邮箱中没有此文件");
            ++failures;
        }
    }
    return chosen;
}

}  // namespace

int CheckCommand::Run(MailboxSession& mailbox, Console& console, const CommandLine& line) {
    std::vector<ItemInfo> stored;
    if (!mailbox.List(stored)) return kExitFailed;
    POP3& pop3 = mailbox.GetSession().MailboxDrive().GetPop3();
    MailIndex index;
    pop3.GetIndex(index);
    int failures = 0;
    // The same POP3 connection and index serve every file checked below.
    StoredFileCheck check(pop3, index);
    for (const ItemInfo* item : Chosen(stored, line, console, failures)) {
        StoredFileCheck::Finding finding;
        const HRESULT hr = check.Check(*item, finding);
        // A file whose check fails is reported and counted, and the remaining files are still
        // checked.
        if (Failed(hr)) {
            console.PrintError("失败：校验 " + TerminalText::Escape(platform::Utf16ToUtf8(item->name)) +
                               "：" + ErrorText::Describe(hr));
            ++failures;
            continue;
        }
        console.Print(Line(item->name, finding));
        // Unverifiable files are printed but do not count as failures.
        if (finding.verdict == Verdict::Damaged || finding.verdict == Verdict::Incomplete) ++failures;
    }
    // The empty-mailbox note goes only to a terminal, so piped output of an empty mailbox stays
    // empty.
    if (stored.empty() && console.OutputIsTerminal()) console.Print("（邮箱中没有文件）");
    return failures == 0 ? kExitDone : kExitFailed;
}

std::string CheckCommand::Line(const std::u16string& name, const StoredFileCheck::Finding& finding) {
    std::string line = TerminalText::Escape(platform::Utf16ToUtf8(name)) + '\t';
    switch (finding.verdict) {
        case Verdict::Whole: return line + "完整";
        case Verdict::Incomplete: return line + "不完整";
        case Verdict::Unverifiable: return line + "无法校验";
        case Verdict::Damaged: break;
    }
    line += "损坏\t";
    // Damaged with no listed parts means the file as a whole did not match its hash.
    if (finding.badParts.empty()) return line + "整个文件与校验值不符";
    line += "第 ";
    for (size_t i = 0; i < finding.badParts.size(); ++i) {
        if (i > 0) line += "、";
        // Parts are stored from 0 and printed from 1, so badParts {0, 2} becomes "第 1、3 部分".
        line += std::to_string(finding.badParts[i] + 1);
    }
    return line + " 部分";
}

}  // namespace harbolinth
