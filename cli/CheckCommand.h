#pragma once

#include <string>

#include "mailstore/StoredFileCheck.h"

namespace harbolinth {

class CommandLine;
class Console;
class MailboxSession;

// `check [NAME...]`: fetches the parts of each named stored file (every one when no name is
// given) and checks them against their hashes, writing nothing. One tab-separated line per
// file: the name and 完整, 损坏 with the damaged parts (counted from 1, as a person counts
// them), 不完整, or 无法校验 for files whose mails carry no hashes. All of it on the one
// connection of the session. Exit status 1 when a file is damaged or incomplete, a name is
// not stored or its mails could not be read; else 0.
class CheckCommand {
public:
    static int Run(MailboxSession& mailbox, Console& console, const CommandLine& line);

    // The line for one file; name as stored (it is escaped here).
    static std::string Line(const std::u16string& name, const StoredFileCheck::Finding& finding);
};

}  // namespace harbolinth
