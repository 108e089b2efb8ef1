#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// What the user asked harbolinth-cli to do, read from its arguments. Parsing only checks
// the form of the arguments; whether an account, a file or a server exists is the
// commands' business. No password is ever taken from the command line.
class CommandLine {
public:
    enum class Command {
        Help,
        AccountAdd,
        AccountList,
        AccountRemove,
        ProxySet,
        List,
        Put,
        Get,
        Remove,
        Check,
    };

    // "HOST[:PORT]" or "[IPV6]:PORT"; port 0 when none was given.
    struct Server {
        std::string host;
        int32_t port = 0;
        bool operator==(const Server&) const = default;
    };

    // The arguments without the program name. On a usage error `error` says what is wrong
    // and the other fields are not to be used.
    static CommandLine Parse(const std::vector<std::string>& arguments);
    static std::string UsageText();

    bool IsUsageError() const { return !error.empty(); }
    // The commands that log in to a mailbox.
    bool NeedsMailbox() const;

    Command command = Command::Help;
    std::string error;

    std::string account;  // --account, for ls, put, get, rm and check; empty: the only account
    bool verbose = false;  // -v: the diagnostics on standard error as well as in the log

    // account add / account remove
    std::string address;
    std::optional<Server> pop3;
    std::optional<Server> smtp;
    bool ssl = false;
    bool plain = false;  // --plain: the login may go in the clear without STLS/STARTTLS
    std::optional<int32_t> blockMegabytes;
    bool noCompress = false;
    std::string trustedFingerprint;  // lower-case hex without separators

    // proxy set
    int32_t proxyType = 0;  // ProxySettings' values
    std::string proxyServer;
    int32_t proxyPort = 0;
    std::string proxyUser;

    // ls
    bool longListing = false;  // -l: the sender and whether the file can be verified as well

    // put / get / rm
    bool encrypt = false;
    std::vector<std::string> recipients;  // --to, split at ";"
    std::vector<std::string> operands;    // the paths of put, the names of get, rm and check
    std::string destination;              // --dest of get; empty: the working folder
    bool overwrite = false;               // get --overwrite: replace what is in the way
    bool skipExisting = false;            // get --skip-existing: leave it and go on

    // Helpers the parser uses, open for the tests of their own tables.
    static std::optional<Server> ParseServer(std::string_view text);
    static std::optional<int32_t> ParsePositive(std::string_view text, int32_t largest);
    static bool IsUsableAddress(std::string_view address);
};

}  // namespace harbolinth
