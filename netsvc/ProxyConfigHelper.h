#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QUrl>
#include <cstdint>

#include "config/ProxySettings.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// The proxy that HTTP requests to one address take. The program's own proxy setting (the
// one the mail connections use) comes first when Qt can speak it (HTTP CONNECT or SOCKS 5);
// otherwise the user's system settings decide (the proxy environment variables, or the
// desktop's settings and proxy auto-configuration through libproxy).
class ProxyConfigHelper {
public:
    static constexpr int32_t kNoProxy = 1;
    static constexpr int32_t kNamedProxy = 3;

    int32_t accessType = kNoProxy;
    // "http://host:port" or "socks5://host:port"; never the user name or password.
    QString proxy;
    // The system's list of addresses that go direct, as the user set it (for the log: the
    // discovery has already applied it to the address asked about).
    QString bypass;
    // What the requests use; it carries the proxy's credentials.
    QNetworkProxy networkProxy{QNetworkProxy::NoProxy};

    // Finds the proxy for target. The system's discovery may fetch a proxy auto-configuration
    // script, so this may block: call it off the window thread. The record is left as it was
    // when nothing usable is found; 0 in every case this platform knows.
    static HRESULT QueryActiveUserProxyConfig(const QUrl& target, const ProxySettings& own,
                                              ProxyConfigHelper& config);
};

}  // namespace harbolinth
