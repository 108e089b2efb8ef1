#pragma once

#include "config/AccountRecord.h"

namespace harbolinth {

class CommandLine;
class Console;
class PasswordSource;

// `account add`, `account list`, `account remove`: the accounts of "Config.xml" and their
// passwords in the credential store. Adding an address that is there replaces its entry,
// as the login dialog does; nothing reaches a server.
class AccountCommand {
public:
    static int Add(const CommandLine& line, Console& console, PasswordSource& passwords);
    static int List(Console& console);
    static int Remove(const CommandLine& line, Console& console);

    // The record `account add` makes: servers suggested from the address unless given,
    // ports 995 and 465 with SSL and 110 and 25 without unless given, block size 5 MB and
    // compression unless given. No password.
    static AccountRecord RecordFor(const CommandLine& line);
};

}  // namespace harbolinth
