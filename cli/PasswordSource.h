#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harbolinth {

class Console;

// Where each password comes from. Never the command line: first the environment
// (HARBOLINTH_PASSWORD, HARBOLINTH_PROXY_PASSWORD, HARBOLINTH_ARCHIVE_PASSWORD), for the
// account and the proxy then the credential store, last a question on the terminal.
//
// The environment's passwords are taken out of the environment when this is made, so
// that the programs started later (7-Zip) do not inherit them.
class PasswordSource {
public:
    static constexpr const char* kAccountVariable = "HARBOLINTH_PASSWORD";
    static constexpr const char* kProxyVariable = "HARBOLINTH_PROXY_PASSWORD";
    static constexpr const char* kArchiveVariable = "HARBOLINTH_ARCHIVE_PASSWORD";

    explicit PasswordSource(Console& console);

    // For logging in: environment, credential store, terminal. False, with a message on
    // the error stream, when none has it.
    bool AccountPassword(const std::string& address, std::string& password);
    // For `account add`: environment, else the terminal (the stored one is being replaced).
    bool NewAccountPassword(const std::string& address, std::string& password);
    // For the proxy: environment, credential store (read=true), terminal.
    bool ProxyPassword(const std::string& user, bool readStore, std::string& password);
    // For an encrypted upload: environment, else asked twice on the terminal; 6 to 255
    // characters, as the password dialog asks.
    bool NewArchivePassword(std::string& password);
    // For an encrypted download, asked once per attempt: the environment's password is
    // offered once only (a second request means it was wrong), the terminal's up to three
    // times. False when nobody can answer.
    bool ArchivePassword(std::string_view fileName, int attempt, std::string& password);

private:
    bool AskTerminal(const std::string& prompt, std::string& answer);

    Console& console_;
    std::optional<std::string> accountPassword_;
    std::optional<std::string> proxyPassword_;
    std::optional<std::string> archivePassword_;
};

}  // namespace harbolinth
