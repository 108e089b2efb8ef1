/*
 * Dispatches one run of harbolinth-cli. Run makes the PasswordSource first, parses the arguments
 * and rejects usage errors with exit status kExitUsage. It then keeps a DiagnosticLog alive for
 * the rest of the run. Commands that need no login go to RunSettingsCommand. The five mailbox
 * commands go to RunMailboxCommand, which opens the session once and passes it to the chosen
 * command.
 */
#include "cli/CliApplication.h"

#include "cli/AccountCommand.h"
#include "cli/CheckCommand.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/DiagnosticLog.h"
#include "cli/ExitStatus.h"
#include "cli/GetCommand.h"
#include "cli/ListCommand.h"
#include "cli/MailboxSession.h"
#include "cli/PasswordSource.h"
#include "cli/ProxyCommand.h"
#include "cli/PutCommand.h"
#include "cli/RemoveCommand.h"

namespace harbolinth {

CliApplication::CliApplication(Console& console) : console_(console) {}

int CliApplication::Run(const std::vector<std::string>& arguments) {
    // Before anything starts a program that would inherit them.
    PasswordSource passwords(console_);
    // A usage error stops here, before any account, proxy or mailbox is touched.
    const CommandLine line = CommandLine::Parse(arguments);
    if (line.IsUsageError()) {
        console_.PrintError("用法错误：" + line.error);
        console_.PrintError("运行 harbolinth-cli --help 查看用法。");
        return kExitUsage;
    }
    // Built after parsing because it needs line.verbose; it lasts until Run returns, so it covers
    // the whole command.
    const DiagnosticLog diagnostics(console_, line.verbose);
    return line.NeedsMailbox() ? RunMailboxCommand(line, passwords)
                               : RunSettingsCommand(line, passwords);
}

int CliApplication::RunSettingsCommand(const CommandLine& line, PasswordSource& passwords) {
    using Command = CommandLine::Command;
    switch (line.command) {
        case Command::AccountAdd: return AccountCommand::Add(line, console_, passwords);
        case Command::AccountList: return AccountCommand::List(console_);
        case Command::AccountRemove: return AccountCommand::Remove(line, console_);
        case Command::ProxySet: return ProxyCommand::Set(line, console_, passwords);
        default: break;
    }
    // Help, and any command not handled above, prints the usage text and succeeds.
    console_.Print(CommandLine::UsageText());
    return kExitDone;
}

int CliApplication::RunMailboxCommand(const CommandLine& line, PasswordSource& passwords) {
    using Command = CommandLine::Command;
    MailboxSession mailbox(console_, passwords);
    // If opening the mailbox fails, its status is returned as it is and no command runs.
    if (const int opened = mailbox.Open(line.account); opened != kExitDone) return opened;
    switch (line.command) {
        case Command::List: return ListCommand::Run(mailbox, console_, line.longListing);
        case Command::Put: return PutCommand(mailbox, console_, line).Run(passwords);
        case Command::Get: return GetCommand(mailbox, console_, line).Run(passwords);
        case Command::Check: return CheckCommand::Run(mailbox, console_, line);
        // Only Remove is left here, since NeedsMailbox admits just these five commands.
        default: return RemoveCommand::Run(mailbox, console_, line);
    }
}

}  // namespace harbolinth
