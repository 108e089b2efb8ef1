/*
 * Implements the account commands on two stores: the accounts file, loaded and saved whole through
 * AccountSettings, and the passwords under the account prefix of CredentialMap. RecordFor turns
 * the command line and provider suggestions into a record. Add stores the password first and then
 * merges the record into the file. List joins the file's entries with the names that have a stored
 * password. Remove erases the address from both stores.
 */
#include "cli/AccountCommand.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ErrorText.h"
#include "cli/ExitStatus.h"
#include "cli/PasswordSource.h"
#include "config/AccountSettings.h"
#include "config/CredentialMap.h"
#include "config/ProviderDefaults.h"
#include "config/SettingsFolders.h"

namespace harbolinth {

namespace {

constexpr int32_t kPop3Port = 110;
constexpr int32_t kPop3TlsPort = 995;
constexpr int32_t kSmtpPort = 25;
constexpr int32_t kSmtpTlsPort = 465;
constexpr int32_t kDefaultBlockMegabytes = 5;

std::string Description(const AccountRecord& account) {
    std::string text = "POP3 " + account.pop3Server + ":" + std::to_string(account.pop3Port) +
                       "  SMTP " + account.smtpServer + ":" + std::to_string(account.smtpPort);
    // SSL takes precedence; the plain-login label appears only without SSL, and STARTTLS
    // otherwise.
    text += account.ssl ? "  SSL" : account.plainLogin ? "  允许明文登录" : "  STARTTLS";
    text += "  分块 " + std::to_string(account.blockSize) + " MB";
    text += account.compress ? "  压缩小文件" : "  不压缩小文件";
    if (!account.trustedFingerprint.empty()) text += "  信任证书 " + account.trustedFingerprint;
    return text;
}

// Tells the user what became of the password; false when storing failed.
bool ReportStored(HRESULT stored, Console& console) {
    // Keeping the password only for this run counts as success. The user is told how to supply it
    // later, and Add can still exit done.
    if (stored == CredentialMap::kKeptForThisRun) {
        console.PrintError(std::string("没有可用的密钥环，密码没有保存；以后请用环境变量 ") +
                           PasswordSource::kAccountVariable + " 提供密码，或在终端上输入。");
        return true;
    }
    if (Succeeded(stored)) return true;
    console.PrintError("密码没有保存：" + ErrorText::Describe(stored));
    return false;
}

}  // namespace

AccountRecord AccountCommand::RecordFor(const CommandLine& line) {
    ProviderDefaults::Fields fields;
    // record.ssl takes whatever SuggestServers leaves in fields.ssl, starting from the --ssl flag.
    fields.ssl = line.ssl ? 1 : 0;
    ProviderDefaults::SuggestServers(line.address, fields);
    AccountRecord record;
    record.userName = line.address;
    record.ssl = fields.ssl;
    // A provider that needs TLS from the first byte leaves nothing to allow in the clear.
    record.plainLogin = line.plain && record.ssl == 0 ? 1 : 0;
    const bool tls = record.ssl != 0;
    record.pop3Server = line.pop3 ? line.pop3->host : fields.pop3Server;
    // A given port of 0 falls back to the default. For example, with TLS and no ports given, POP3
    // gets 995 and SMTP gets 465; without TLS they get 110 and 25.
    record.pop3Port =
        line.pop3 && line.pop3->port ? line.pop3->port : (tls ? kPop3TlsPort : kPop3Port);
    record.smtpServer = line.smtp ? line.smtp->host : fields.smtpServer;
    record.smtpPort =
        line.smtp && line.smtp->port ? line.smtp->port : (tls ? kSmtpTlsPort : kSmtpPort);
    record.blockSize = line.blockMegabytes.value_or(kDefaultBlockMegabytes);
    record.compress = line.noCompress ? 0 : 1;
    record.trustedFingerprint = line.trustedFingerprint;
    return record;
}

int AccountCommand::Add(const CommandLine& line, Console& console, PasswordSource& passwords) {
    const AccountRecord record = RecordFor(line);
    std::string password;
    if (!passwords.NewAccountPassword(record.userName, password)) return kExitFailed;

    // In the login dialog's order: the password first, then the settings file.
    CredentialMap credentials(CredentialMap::kAccountPrefix);
    // The settings file is written even when storing the password failed, but the exit status then
    // reports failure.
    const bool stored =
        ReportStored(credentials.StoreCredential(record.userName, password), console);
    const AccountSettings settings(SettingsFolders::FromEnvironment());
    AccountMap accounts;
    settings.LoadAccounts(accounts);
    // An address already in the file has its whole entry replaced.
    accounts.insert_or_assign(record.userName, record);
    if (settings.SaveAccounts(accounts) != 0) {
        console.PrintError("无法写入账号设置文件 " + SettingsFolders::FromEnvironment().ConfigFile(
                                                         AccountSettings::kFileName));
        return kExitFailed;
    }
    console.Print("已保存账号 " + record.userName + "：" + Description(record));
    return stored ? kExitDone : kExitFailed;
}

int AccountCommand::List(Console& console) {
    AccountMap accounts;
    AccountSettings(SettingsFolders::FromEnvironment()).LoadAccounts(accounts);
    if (accounts.empty()) {
        // An empty list prints a note only on a terminal, so piped output stays empty.
        if (console.OutputIsTerminal()) console.Print("（还没有账号）");
        return kExitDone;
    }
    std::vector<std::string> withPassword;
    CredentialMap(CredentialMap::kAccountPrefix).ListCredentialUsers(withPassword);
    for (const auto& [name, record] : accounts) {
        const bool known =
            std::find(withPassword.begin(), withPassword.end(), name) != withPassword.end();
        console.Print(name + "  " + Description(record) +
                      (known ? "  已保存密码" : "  未保存密码"));
    }
    return kExitDone;
}

int AccountCommand::Remove(const CommandLine& line, Console& console) {
    const AccountSettings settings(SettingsFolders::FromEnvironment());
    AccountMap accounts;
    settings.LoadAccounts(accounts);
    // The file is rewritten only when an entry was erased.
    const bool listed = accounts.erase(line.address) > 0;
    if (listed && settings.SaveAccounts(accounts) != 0) {
        console.PrintError("无法写入账号设置文件");
        return kExitFailed;
    }
    // The password is deleted even when the address was not in the file, so a stray stored
    // password still goes. The command fails only if neither store held the address.
    const HRESULT deleted =
        CredentialMap(CredentialMap::kAccountPrefix).DeleteCredential(line.address);
    if (!listed && Failed(deleted)) {
        console.PrintError("没有此账号：" + line.address);
        return kExitFailed;
    }
    console.Print("已删除账号 " + line.address);
    return kExitDone;
}

}  // namespace harbolinth
