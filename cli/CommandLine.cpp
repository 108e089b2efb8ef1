/*
 * Turns the argument list into a CommandLine. ReadLeadingOptions takes -v, --account and the
 * request for help before the command word. The word then picks a parser for its subcommand,
 * options and operands. All parsers share ScanOptions for the options after the words and report
 * problems through SetUsage, which fills `error` and returns false so a parser can stop with one
 * return. Parse checks the --account address last. ParseServer, ParsePositive and IsUsableAddress
 * check hosts, ports, numbers and addresses for the parsers.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "config/AccountRecord.h"
#include "config/FriendsList.h"
#include "config/ProxySettings.h"
#include "config/SettingsFolders.h"
#include "mail/net/TlsConnection.h"

namespace harbolinth {
namespace {

using Arguments = std::vector<std::string>;

constexpr int32_t kLargestPort = 65535;
// A SHA-256 fingerprint written in hex has 64 digits.
constexpr size_t kFingerprintDigits = 64;

struct Option {
    std::string_view name;
    bool takesValue;
};

// Shared by the leading-option reader and by every mailbox command, so --account may come before
// or after the command word.
constexpr Option kAccountOption{"--account", true};

// The options of one command after its words, and its operands.
struct Scan {
    // std::less<> lets Has and Value look names up by string_view without building a string.
    std::map<std::string, std::string, std::less<>> values;  // flags map to ""
    Arguments operands;
    std::string error;

    bool Has(std::string_view name) const { return values.count(name) > 0; }
    // Call only after Has(name) is true.
    const std::string& Value(std::string_view name) const { return values.find(name)->second; }
};

// A plain linear search; it returns null for a name the command does not take.
const Option* FindOption(const std::vector<Option>& options, std::string_view name) {
    for (const Option& option : options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// Options may come anywhere among the operands, as "--name value" or "--name=value";
// after "--" everything is an operand, so a file may be named "-x".
Scan ScanOptions(const Arguments& arguments, size_t from, const std::vector<Option>& options) {
    Scan scan;
    bool onlyOperands = false;
    for (size_t i = from; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and anything not starting with '-' count as operands.
        if (onlyOperands || argument.size() < 2 || argument[0] != '-') {
            scan.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyOperands = true;
            continue;
        }
        // Only the first '=' splits, so "--dest=a=b" gives name "--dest" and value "a=b".
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const Option* option = FindOption(options, name);
        if (!option) {
            scan.error = "未知选项：" + argument;
            return scan;
        }
        // A repeat is refused even when both copies have the same value.
        if (scan.Has(name)) {
            scan.error = "选项 " + name + " 重复";
            return scan;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!option->takesValue) {
                scan.error = "选项 " + name + " 不接受值";
                return scan;
            }
            value = argument.substr(equals + 1);
        } else if (option->takesValue) {
            if (i + 1 >= arguments.size()) {
                scan.error = "选项 " + name + " 需要一个值";
                return scan;
            }
            // The next argument is taken as is, even when it starts with '-', so "--dest
            // --overwrite" makes "--overwrite" the destination.
            value = arguments[++i];
        }
        // Flags are stored with an empty value; "--dest=" also stores "", which is why callers
        // check for empty values.
        scan.values.emplace(name, std::move(value));
    }
    return scan;
}

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only lower-case digits are accepted, and an empty text passes, so the caller checks the length
// first.
bool IsHexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Host names and addresses end up in server commands and file names: nothing that could
// break a line or a path.
bool IsPlainText(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes up to 0x20 cover every control character and the space; bytes from 0x80 up pass,
        // so UTF-8 names are allowed.
        return byte <= 0x20 || byte == 0x7F || c == '/';
    });
}

// Always false, so a parser can write `return SetUsage(...)` or `ok || SetUsage(...)`.
bool SetUsage(CommandLine& line, std::string error) {
    line.error = std::move(error);
    return false;
}

// Requires exactly `count` operands; with count 1 and operands {a, b} the error is "多余的参数：b", and
// with count 0 the first operand is reported.
bool ExpectOperands(CommandLine& line, const Scan& scan, size_t count, const char* missing) {
    if (scan.operands.size() < count) return SetUsage(line, std::string("缺少") + missing);
    if (count > 0 && scan.operands.size() > count) {
        return SetUsage(line, "多余的参数：" + scan.operands[count]);
    }
    if (count == 0 && !scan.operands.empty()) {
        return SetUsage(line, "多余的参数：" + scan.operands.front());
    }
    return true;
}

bool ReadServer(CommandLine& line, const Scan& scan, std::string_view name,
                std::optional<CommandLine::Server>& server) {
    // An absent option leaves `server` empty and still succeeds.
    if (!scan.Has(name)) return true;
    server = CommandLine::ParseServer(scan.Value(name));
    if (!server) return SetUsage(line, "服务器地址有误：" + scan.Value(name));
    return true;
}

bool ParseAccountAdd(CommandLine& line, const Arguments& arguments, size_t from) {
    const Scan scan = ScanOptions(arguments, from,
                                  {{"--pop3", true},
                                   {"--smtp", true},
                                   {"--ssl", false},
                                   {"--plain", false},
                                   {"--block-mb", true},
                                   {"--no-compress", false},
                                   {"--trust", true}});
    if (!scan.error.empty()) return SetUsage(line, scan.error);
    if (!ExpectOperands(line, scan, 1, "邮箱地址")) return false;
    line.address = scan.operands.front();
    if (!CommandLine::IsUsableAddress(line.address)) {
        return SetUsage(line, "邮箱格式有误：" + line.address);
    }
    if (!ReadServer(line, scan, "--pop3", line.pop3)) return false;
    if (!ReadServer(line, scan, "--smtp", line.smtp)) return false;
    line.ssl = scan.Has("--ssl");
    line.plain = scan.Has("--plain");
    // The two connection modes exclude each other.
    if (line.ssl && line.plain) return SetUsage(line, "--ssl 和 --plain 只能选一个");
    line.noCompress = scan.Has("--no-compress");
    if (scan.Has("--block-mb")) {
        // Accepts 1 up to AccountRecord::kLargestBlockSize; zero, signs and other text are
        // rejected.
        line.blockMegabytes =
            CommandLine::ParsePositive(scan.Value("--block-mb"), AccountRecord::kLargestBlockSize);
        if (!line.blockMegabytes) {
            return SetUsage(line, "分块大小应为正整数（MB）：" + scan.Value("--block-mb"));
        }
    }
    if (scan.Has("--trust")) {
        // The length and digit check runs on the normalized form, so input is accepted only as far
        // as NormalizeFingerprint turns it into 64 lower-case hex digits.
        line.trustedFingerprint = TlsConnection::NormalizeFingerprint(scan.Value("--trust"));
        if (line.trustedFingerprint.size() != kFingerprintDigits ||
            !IsHexDigits(line.trustedFingerprint)) {
            return SetUsage(line,
                            "证书指纹应为 64 位十六进制数（SHA-256）：" + scan.Value("--trust"));
        }
    }
    return true;
}

bool ParseAccount(CommandLine& line, const Arguments& arguments, size_t from) {
    if (from >= arguments.size()) {
        return SetUsage(line, "缺少 account 的子命令（add、list 或 remove）");
    }
    const std::string& word = arguments[from];
    if (word == "add") {
        line.command = CommandLine::Command::AccountAdd;
        return ParseAccountAdd(line, arguments, from + 1);
    }
    const bool list = word == "list";
    if (!list && word != "remove") return SetUsage(line, "未知命令：account " + word);
    line.command = list ? CommandLine::Command::AccountList : CommandLine::Command::AccountRemove;
    // list and remove take no options at all; the empty table makes any option an unknown-option
    // error.
    const Scan scan = ScanOptions(arguments, from + 1, {});
    if (!scan.error.empty()) return SetUsage(line, scan.error);
    if (list) return ExpectOperands(line, scan, 0, "");
    if (!ExpectOperands(line, scan, 1, "邮箱地址")) return false;
    line.address = scan.operands.front();
    return true;
}

bool ParseProxyType(CommandLine& line, std::string_view word) {
    // Matching is exact and case-sensitive; each word maps to its ProxySettings constant.
    static constexpr std::array<std::pair<std::string_view, int32_t>, 5> kTypes = {{
        {"none", ProxySettings::kNone},
        {"http", ProxySettings::kHttp},
        {"socks4", ProxySettings::kSocks4},
        {"socks5", ProxySettings::kSocks5},
        {"telnet", ProxySettings::kTelnet},
    }};
    for (const auto& [name, type] : kTypes) {
        if (word != name) continue;
        line.proxyType = type;
        return true;
    }
    return SetUsage(line,
                    "代理类型应为 none、http、socks4、socks5 或 telnet：" + std::string(word));
}

bool ParseProxy(CommandLine& line, const Arguments& arguments, size_t from) {
    if (from >= arguments.size() || arguments[from] != "set") {
        return SetUsage(line, "proxy 只有子命令 set");
    }
    line.command = CommandLine::Command::ProxySet;
    const Scan scan =
        ScanOptions(arguments, from + 1, {{"--server", true}, {"--port", true}, {"--user", true}});
    if (!scan.error.empty()) return SetUsage(line, scan.error);
    if (!ExpectOperands(line, scan, 1, "代理类型")) return false;
    if (!ParseProxyType(line, scan.operands.front())) return false;
    // Type none takes no option at all, so any stored value is an error.
    if (line.proxyType == ProxySettings::kNone) {
        if (scan.values.empty()) return true;
        return SetUsage(line, "代理类型 none 不接受 --server、--port 或 --user");
    }
    // Every other type needs both --server and --port; --user is optional.
    if (!scan.Has("--server") || !scan.Has("--port")) {
        return SetUsage(line, "代理需要 --server 和 --port");
    }
    line.proxyServer = scan.Value("--server");
    if (line.proxyServer.empty() || !IsPlainText(line.proxyServer)) {
        return SetUsage(line, "代理服务器地址有误：" + line.proxyServer);
    }
    // A port must be between 1 and 65535.
    const std::optional<int32_t> port =
        CommandLine::ParsePositive(scan.Value("--port"), kLargestPort);
    if (!port) return SetUsage(line, "端口有误：" + scan.Value("--port"));
    line.proxyPort = *port;
    if (scan.Has("--user")) {
        line.proxyUser = scan.Value("--user");
        if (line.proxyUser.empty() || !IsPlainText(line.proxyUser)) {
            return SetUsage(line, "代理用户名有误：" + line.proxyUser);
        }
    }
    return true;
}

// The options every mailbox command takes, with its own.
std::vector<Option> MailboxOptions(std::vector<Option> own) {
    // The copy gets --account added after the command's own options.
    own.push_back(kAccountOption);
    return own;
}

bool TakeAccount(CommandLine& line, const Scan& scan) {
    if (!scan.Has(kAccountOption.name)) return true;
    // --account given both before and after the command word counts as a repeat.
    if (!line.account.empty()) return SetUsage(line, "选项 --account 重复");
    line.account = scan.Value(kAccountOption.name);
    // "--account=" gives an empty value, which is refused.
    return !line.account.empty() || SetUsage(line, "选项 --account 需要一个值");
}

bool ParseRecipients(CommandLine& line, const std::string& input) {
    constexpr const char* kBadInput = "邮箱格式有误，请重新输入！";
    // The raw text must first pass FriendsList::IsAcceptableInput; after AddFromInput splits it,
    // at least one address must result and each must pass IsUsableAddress.
    if (!FriendsList::IsAcceptableInput(input)) return SetUsage(line, kBadInput);
    FriendsList::AddFromInput(input, line.recipients);
    const bool usable =
        !line.recipients.empty() &&
        std::all_of(line.recipients.begin(), line.recipients.end(),
                    [](const std::string& a) { return CommandLine::IsUsableAddress(a); });
    return usable || SetUsage(line, kBadInput);
}

bool ParseMailboxCommand(CommandLine& line, const Arguments& arguments, size_t from) {
    using Command = CommandLine::Command;
    std::vector<Option> own;
    // Each command's own options; rm and check take only --account.
    if (line.command == Command::List) own = {{"-l", false}};
    if (line.command == Command::Put) own = {{"--encrypt", false}, {"--to", true}};
    if (line.command == Command::Get) {
        own = {{"--dest", true}, {"--overwrite", false}, {"--skip-existing", false}};
    }
    const Scan scan = ScanOptions(arguments, from, MailboxOptions(own));
    if (!scan.error.empty()) return SetUsage(line, scan.error);
    if (!TakeAccount(line, scan)) return false;
    // Operands are copied for every command before the per-command checks below.
    line.operands = scan.operands;
    switch (line.command) {
        case Command::List:
            line.longListing = scan.Has("-l");
            return ExpectOperands(line, scan, 0, "");
        case Command::Put:
            line.encrypt = scan.Has("--encrypt");
            if (scan.Has("--to") && !ParseRecipients(line, scan.Value("--to"))) return false;
            // put needs at least one path; --to is optional.
            return !line.operands.empty() || SetUsage(line, "缺少要上传的文件或文件夹");
        case Command::Get:
            if (scan.Has("--dest")) {
                line.destination = scan.Value("--dest");
                if (line.destination.empty()) return SetUsage(line, "选项 --dest 需要一个目录");
            }
            line.overwrite = scan.Has("--overwrite");
            line.skipExisting = scan.Has("--skip-existing");
            // The two ways of handling an existing file exclude each other.
            if (line.overwrite && line.skipExisting) {
                return SetUsage(line, "选项 --overwrite 和 --skip-existing 只能选一个");
            }
            return !line.operands.empty() || SetUsage(line, "缺少要下载的文件名");
        case Command::Check: return true;  // no name: every stored file
        // Only Remove reaches here.
        default: return !line.operands.empty() || SetUsage(line, "缺少要删除的文件名");
    }
}

// Returns nullopt for any other word; Parse uses this both to dispatch and to refuse --account
// with other commands.
std::optional<CommandLine::Command> MailboxCommand(std::string_view word) {
    if (word == "ls") return CommandLine::Command::List;
    if (word == "put") return CommandLine::Command::Put;
    if (word == "get") return CommandLine::Command::Get;
    if (word == "rm") return CommandLine::Command::Remove;
    if (word == "check") return CommandLine::Command::Check;
    return std::nullopt;
}

// The options before the command word: --account, -v and the request for help. The position
// of the command word, or npos when the parsing ends here (help, or a usage error).
size_t ReadLeadingOptions(CommandLine& line, const Arguments& arguments) {
    const std::string joined = std::string(kAccountOption.name) + "=";
    size_t next = 0;
    // The loop stops at the first argument that does not start with '-', or is a lone "-", and
    // takes that as the command word.
    while (next < arguments.size() && arguments[next].size() > 1 && arguments[next][0] == '-') {
        const std::string& argument = arguments[next];
        if (argument == "-h" || argument == "--help") {
            line.command = CommandLine::Command::Help;
            // Help ends parsing at once, without an error, even when later arguments are wrong.
            return std::string::npos;
        }
        if (argument == "-v" || argument == "--verbose") {
            line.verbose = true;
            ++next;
            continue;
        }
        const bool separate = argument == kAccountOption.name;
        // rfind at position 0 is a prefix test for "--account=".
        if (!separate && argument.rfind(joined, 0) != 0) {
            SetUsage(line, "未知选项：" + argument);
            return std::string::npos;
        }
        // A lone "--account" at the end has no value and gives "需要一个值"; for {"--account", "a@b",
        // "ls"} next moves by 2 and stops at "ls".
        const bool hasValue = !separate || next + 1 < arguments.size();
        const std::string value = !hasValue  ? std::string()
                                  : separate ? arguments[next + 1]
                                             : argument.substr(joined.size());
        // A second --account is a repeat; an empty value is a missing value.
        if (!line.account.empty() || value.empty()) {
            SetUsage(line,
                     line.account.empty() ? "选项 --account 需要一个值" : "选项 --account 重复");
            return std::string::npos;
        }
        line.account = value;
        next += separate ? 2 : 1;
    }
    return next;
}

}  // namespace

CommandLine CommandLine::Parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    const size_t next = ReadLeadingOptions(line, arguments);
    // npos means Help was asked for or `error` is already set.
    if (next == std::string::npos) return line;
    if (next >= arguments.size()) {
        line.error = "缺少命令";
        return line;
    }
    const std::string& word = arguments[next];
    const std::optional<Command> mailbox = MailboxCommand(word);
    // An account from the leading options is allowed only with the five mailbox commands.
    if (!line.account.empty() && !mailbox) {
        line.error = "选项 --account 只用于 ls、put、get、rm 和 check";
        return line;
    }
    if (word == "account") {
        ParseAccount(line, arguments, next + 1);
    } else if (word == "proxy") {
        ParseProxy(line, arguments, next + 1);
    } else if (word == "help") {
        line.command = Command::Help;
    } else if (mailbox) {
        line.command = *mailbox;
        ParseMailboxCommand(line, arguments, next + 1);
    } else {
        line.error = "未知命令：" + word;
    }
    // Only when no earlier error was set, so the first problem is the one reported; this covers
    // --account from either side of the command word.
    if (line.error.empty() && !line.account.empty() && !IsUsableAddress(line.account)) {
        line.error = "邮箱格式有误：" + line.account;
    }
    return line;
}

bool CommandLine::NeedsMailbox() const {
    return command == Command::List || command == Command::Put || command == Command::Get ||
           command == Command::Remove || command == Command::Check;
}

std::optional<CommandLine::Server> CommandLine::ParseServer(std::string_view text) {
    Server server;
    std::string_view portText;
    // "[::1]:995" gives host "::1" and port 995; "[::1]" gives port 0; "[::1]x" and "[::1]:" are
    // refused.
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        server.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
            if (portText.empty()) return std::nullopt;
        }
    } else {
        const size_t colon = text.find(':');
        // Without brackets a second colon means an IPv6 address without a port.
        const bool hasPort =
            colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos;
        server.host = std::string(hasPort ? text.substr(0, colon) : text);
        if (hasPort) {
            portText = text.substr(colon + 1);
            if (portText.empty()) return std::nullopt;
        }
    }
    // The host must be non-empty and plain, so "[]" and ":110" are refused.
    if (server.host.empty() || !IsPlainText(server.host)) return std::nullopt;
    // Without a port the port stays 0.
    if (portText.empty()) return server;
    const std::optional<int32_t> port = ParsePositive(portText, kLargestPort);
    if (!port) return std::nullopt;
    server.port = *port;
    return server;
}

std::optional<int32_t> CommandLine::ParsePositive(std::string_view text, int32_t largest) {
    // With at most 10 digits the value fits easily in int64, so stoll cannot overflow; leading
    // zeros pass ("007" is 7), while 0 and values above `largest` are refused.
    if (!IsDigits(text) || text.size() > 10) return std::nullopt;
    const int64_t value = std::stoll(std::string(text));
    if (value < 1 || value > largest) return std::nullopt;
    return static_cast<int32_t>(value);
}

bool CommandLine::IsUsableAddress(std::string_view address) {
    const size_t at = address.find('@');
    // There must be at least one character before and after the first '@'; "@b" and "a@" fail.
    if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
    // The characters <>;," are refused as well, and the address must also pass
    // SettingsFolders::IsUsableFolderName.
    const bool plain =
        IsPlainText(address) && address.find_first_of("<>;,\"") == std::string_view::npos;
    return plain && SettingsFolders::IsUsableFolderName(address);
}

std::string CommandLine::UsageText() {
    // The option spellings shown here are to be kept matching the option tables of the parsers
    // above.
    return "用法：\n"
           "  harbolinth-cli account add 地址 [--pop3 主机[:端口]] [--smtp 主机[:端口]]\n"
           "                 [--ssl | --plain] [--block-mb N] [--no-compress] [--trust 证书指纹]\n"
           "  harbolinth-cli account list\n"
           "  harbolinth-cli account remove 地址\n"
           "  harbolinth-cli proxy set none|http|socks4|socks5|telnet [--server 主机 --port 端口]\n"
           "                 [--user 用户名]\n"
           "  harbolinth-cli [--account 地址] ls [-l]\n"
           "  harbolinth-cli [--account 地址] put [--encrypt] [--to 地址;地址...] 路径...\n"
           "  harbolinth-cli [--account 地址] get 名称... [--dest 目录] [--overwrite|--skip-existing]\n"
           "  harbolinth-cli [--account 地址] rm 名称...\n"
           "  harbolinth-cli [--account 地址] check [名称...]\n"
           "  （任何命令前都可以加 -v）\n"
           "\n"
           "连接：--ssl 从一开始就加密（端口 995/465）；默认先以 STLS/STARTTLS 加密再登录，\n"
           "服务器不支持时拒绝登录；--plain 允许在服务器不支持加密时以明文登录。\n"
           "只配置了一个账号时可以省略 --account。密码从不写在命令行上：\n"
           "  HARBOLINTH_PASSWORD          邮箱密码（否则取自密钥环，再否则在终端询问）\n"
           "  HARBOLINTH_PROXY_PASSWORD    代理密码（否则取自密钥环，再否则在终端询问）\n"
           "  HARBOLINTH_ARCHIVE_PASSWORD  加密上传和下载加密文件的密码（否则在终端询问）\n"
           "check 取回各部分并校验，不写文件（不给名称时校验全部文件）：\n"
           "完整、损坏（列出损坏的部分）、不完整或无法校验；有损坏或不完整的文件时退出状态为 1。\n"
           "get 不会替换已有的文件：--overwrite 替换，--skip-existing 跳过；在终端上会逐个询问。\n"
           "诊断信息写在日志文件 $XDG_STATE_HOME/Harbolinth/harbolinth-cli.log 中\n"
           "（默认 ~/.local/state/Harbolinth/）；加 -v（写在命令前）时也显示在标准错误上。\n"
           "退出状态：0 全部完成，1 有操作失败（原因写在标准错误上），2 用法错误。\n";
}

}  // namespace harbolinth
