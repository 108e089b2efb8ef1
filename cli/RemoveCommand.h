#pragma once

namespace harbolinth {

class CommandLine;
class Console;
class MailboxSession;

// `rm`: deletes every stored file of each name, whole or incomplete, from the mailbox.
class RemoveCommand {
public:
    static int Run(MailboxSession& mailbox, Console& console, const CommandLine& line);
};

}  // namespace harbolinth
