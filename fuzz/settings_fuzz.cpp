// Feeds arbitrary bytes to the settings loaders as the text of a settings file.
//
// The first byte selects the file: '0' "Config.xml", '1' "Proxy.xml", '2' "ShareConfig.xml",
// '3' "Settings.xml", '4' "Config.xml" through a real file, saved and loaded again; any other
// byte counts modulo 5. The XML reader's seed files start with '0' to '3' and serve here too.
//
// Beyond "no crash, no hang, no over-read": whatever a loader reads is written and must read
// back whole; and it must come back the same as long as its texts are ones a settings file
// carries unchanged: no carriage return (the file's CR LF becomes LF) and no white space at
// either end (the reader trims it). Texts read are always UTF-8 (legacy bytes are decoded).

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/AccountSettings.h"
#include "config/FriendsList.h"
#include "config/ProgramSettings.h"
#include "config/ProxySettingsFile.h"
#include "config/SettingsFolders.h"
#include "platform/TextCodec.h"

namespace {

using namespace harbolinth;

bool Carriable(std::string_view text) {
    if (!platform::IsValidUtf8(text)) std::abort();
    if (text.find('\r') != std::string_view::npos) return false;
    constexpr std::string_view kWhiteSpace = " \t\n";
    if (text.empty()) return true;
    return kWhiteSpace.find(text.front()) == std::string_view::npos &&
           kWhiteSpace.find(text.back()) == std::string_view::npos;
}

bool SameAccounts(const AccountMap& a, const AccountMap& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        const AccountRecord& x = i->second;
        const AccountRecord& y = j->second;
        if (i->first != j->first || x.pop3Server != y.pop3Server || x.pop3Port != y.pop3Port ||
            x.smtpServer != y.smtpServer || x.smtpPort != y.smtpPort || x.ssl != y.ssl ||
            x.blockSize != y.blockSize || x.compress != y.compress ||
            x.plainLogin != y.plainLogin) {
            return false;
        }
    }
    return true;
}

bool CarriableAccounts(const AccountMap& accounts) {
    for (const auto& [name, record] : accounts) {
        if (!Carriable(name) || !Carriable(record.pop3Server) || !Carriable(record.smtpServer)) {
            return false;
        }
    }
    return true;
}

void Accounts(std::string_view document) {
    AccountMap accounts;
    if (AccountSettings::ParseAccounts(document, accounts) < 0) return;
    AccountMap again;
    if (AccountSettings::ParseAccounts(AccountSettings::ComposeAccounts(accounts), again) != 0) {
        std::abort();
    }
    if (CarriableAccounts(accounts) && !SameAccounts(accounts, again)) std::abort();
}

void Proxy(std::string_view document) {
    ProxySettings settings;
    if (ProxySettingsFile::Parse(document, settings) < 0) return;
    ProxySettings again;
    if (ProxySettingsFile::Parse(ProxySettingsFile::Compose(settings), again) != 0) std::abort();
    if (!Carriable(settings.server) || !Carriable(settings.userName)) return;
    if (again.type != settings.type || again.server != settings.server ||
        again.port != settings.port || again.userName != settings.userName) {
        std::abort();
    }
}

void Friends(std::string_view document) {
    std::vector<std::string> friends;
    if (FriendsList::Parse(document, friends) < 0) return;
    std::vector<std::string> again;
    if (FriendsList::Parse(FriendsList::Compose(friends), again) != 0) std::abort();
    bool carriable = true;
    for (const std::string& address : friends) carriable = carriable && Carriable(address);
    if (carriable && again != friends) std::abort();
    FriendsList::AddFromInput(document, again);
}

// A scratch folder for the whole process, removed when it exits (the seed replay of every
// test run would otherwise leave one behind each time).
class ScratchRoot {
public:
    ScratchRoot() {
        char pattern[] = "/tmp/harbolinth-settings-fuzz.XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        path_ = pattern;
    }
    ~ScratchRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const SettingsFolders& ScratchFolders() {
    static const ScratchRoot root;
    static const SettingsFolders folders(root.Path() + "/config", root.Path() + "/data");
    return folders;
}

void Program(std::string_view document) {
    ProgramSettings settings(ScratchFolders());
    if (settings.Parse(document) < 0) return;
    ProgramSettings again(ScratchFolders());
    if (again.Parse(settings.Compose()) != 0) std::abort();
    for (const auto& [key, value] : settings.GetValues()) {
        if (!Carriable(value)) return;
    }
    if (again.GetValues() != settings.GetValues()) std::abort();
}

void AccountsThroughAFile(std::string_view document) {
    const SettingsFolders& folders = ScratchFolders();
    const std::string path = folders.ConfigFile(AccountSettings::kFileName);
    SettingsFolders::PrepareFolder(folders.GetConfigFolder());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(document.data(), static_cast<std::streamsize>(document.size()));
    const AccountSettings settings(folders);
    AccountMap accounts;
    if (settings.LoadAccounts(accounts) < 0) return;
    if (settings.SaveAccounts(accounts) != 0) std::abort();
    AccountMap again;
    if (settings.LoadAccounts(again) != 0) std::abort();
    if (CarriableAccounts(accounts) && !SameAccounts(accounts, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned selector = data[0] >= '0' && data[0] <= '4' ? data[0] - '0' : data[0] % 5;
    const std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (selector) {
        case 0: Accounts(document); break;
        case 1: Proxy(document); break;
        case 2: Friends(document); break;
        case 3: Program(document); break;
        default: AccountsThroughAFile(document); break;
    }
    return 0;
}
