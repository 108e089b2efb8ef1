#pragma once

#include <string>
#include <vector>

namespace harbolinth {

class CommandLine;
class Console;
class PasswordSource;

// harbolinth-cli as a whole: reads the command line and runs the command it names.
// Returns the exit status (ExitStatus).
class CliApplication {
public:
    explicit CliApplication(Console& console);

    // The arguments without the program name.
    int Run(const std::vector<std::string>& arguments);

private:
    // The commands that keep to this machine: accounts, proxy, help.
    int RunSettingsCommand(const CommandLine& line, PasswordSource& passwords);
    // The commands that log in to a mailbox.
    int RunMailboxCommand(const CommandLine& line, PasswordSource& passwords);

    Console& console_;
};

}  // namespace harbolinth
