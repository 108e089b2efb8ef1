#pragma once

#include <string>
#include <string_view>

#include "config/ProxySettings.h"
#include "config/SettingsFolders.h"

namespace harbolinth {

// "Proxy.xml": type, server, port and user name of the proxy. The password is never written.
// Results as for the account settings: 0 whole, 1 damaged but read, -1 nothing read (the
// record keeps its values); saving 0 or -1.
class ProxySettingsFile {
public:
    static constexpr std::string_view kFileName = "Proxy.xml";

    explicit ProxySettingsFile(SettingsFolders folders);

    int LoadProxySettings(ProxySettings& settings) const;
    int SaveProxySettings(const ProxySettings& settings) const;

    static int Parse(std::string_view document, ProxySettings& settings);
    static std::string Compose(const ProxySettings& settings);

private:
    SettingsFolders folders_;
};

}  // namespace harbolinth
