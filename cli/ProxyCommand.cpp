/*
 * Saves the proxy settings given on the command line. The previous settings are loaded only for
 * their user name, which ProxyCredential::Store is given together with the new settings. The new
 * password goes to the credential store before the settings file is written, so a failure to store
 * it returns before the file is touched. A summary line of the saved settings ends the command.
 */
#include "cli/ProxyCommand.h"

#include <string>

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ErrorText.h"
#include "cli/ExitStatus.h"
#include "cli/PasswordSource.h"
#include "config/CredentialMap.h"
#include "config/ProxyCredential.h"
#include "config/ProxySettingsFile.h"
#include "config/SettingsFolders.h"

namespace harbolinth {

namespace {

// As the proxy dialog names the types.
const char* TypeName(int32_t type) {
    switch (type) {
        case ProxySettings::kHttp: return "HTTP";
        case ProxySettings::kSocks4: return "SOCK4";
        case ProxySettings::kSocks5: return "SOCK5";
        case ProxySettings::kTelnet: return "Telnet";
        // kNone and any unknown type both print as no proxy.
        default: return "无";
    }
}

}  // namespace

int ProxyCommand::Set(const CommandLine& line, Console& console, PasswordSource& passwords) {
    const ProxySettingsFile file(SettingsFolders::FromEnvironment());
    ProxySettings previous;
    file.LoadProxySettings(previous);

    ProxySettings settings;
    settings.type = line.proxyType;
    settings.server = line.proxyServer;
    settings.port = line.proxyPort;
    settings.userName = line.proxyUser;
    if (!settings.userName.empty() &&
        !passwords.ProxyPassword(settings.userName, false, settings.password)) {
        return kExitFailed;
    }
    CredentialMap credentials(CredentialMap::kProxyPrefix);
    const HRESULT stored = ProxyCredential::Store(credentials, previous.userName, settings);
    // The password then lasts only for this run; the command warns and still goes on to save the
    // settings.
    if (stored == CredentialMap::kKeptForThisRun) {
        console.PrintError(std::string("没有可用的密钥环，代理密码没有保存；以后请用环境变量 ") +
                           PasswordSource::kProxyVariable + " 提供密码，或在终端上输入。");
    } else if (Failed(stored)) {
        console.PrintError("代理密码没有保存：" + ErrorText::Describe(stored));
        return kExitFailed;
    }
    // A nonzero result is a failure, even though the password may already be stored by then.
    if (file.SaveProxySettings(settings) != 0) {
        console.PrintError("无法写入代理设置文件");
        return kExitFailed;
    }
    if (settings.type == ProxySettings::kNone) {
        console.Print("代理：无");
    } else {
        std::string text = std::string("代理：") + TypeName(settings.type) + " " + settings.server +
                           ":" + std::to_string(settings.port);
        if (!settings.userName.empty()) text += "  用户 " + settings.userName;
        if (settings.type == ProxySettings::kTelnet) text += "（只保存设置，连接不经过代理）";
        console.Print(text);
    }
    return kExitDone;
}

}  // namespace harbolinth
