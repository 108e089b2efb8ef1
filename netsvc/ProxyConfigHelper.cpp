/*
 * Decides the proxy for HTTP requests to one address. The program's own proxy setting is tried
 * first. When that names nothing Qt can use, Qt's system discovery is asked, and its first answer
 * that is direct, HTTP or SOCKS 5 decides. SetNamed writes the type, the shown text and the
 * QNetworkProxy with its credentials together.
 */
#include "netsvc/ProxyConfigHelper.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

#include "infra/log/LogMgr.h"

namespace harbolinth {

namespace {

constexpr const char* kSource = "ProxyConfigHelper";

// Any type other than SOCKS 5 is written as http; only HTTP and SOCKS 5 proxies are passed in
// here. The user name and password are never part of the text.
QString ProxyText(const QNetworkProxy& proxy) {
    const QString scheme = proxy.type() == QNetworkProxy::Socks5Proxy ? "socks5" : "http";
    return scheme + "://" + proxy.hostName() + ":" + QString::number(proxy.port());
}

void SetNamed(ProxyConfigHelper& config, const QNetworkProxy& proxy) {
    config.accessType = ProxyConfigHelper::kNamedProxy;
    config.networkProxy = proxy;
    config.proxy = ProxyText(proxy);
}

// The program's own setting as Qt speaks it; false when it names no proxy Qt can use.
bool FromOwnSettings(const ProxySettings& own, ProxyConfigHelper& config) {
    QNetworkProxy::ProxyType type;
    switch (own.type) {
        case ProxySettings::kHttp: type = QNetworkProxy::HttpProxy; break;
        case ProxySettings::kSocks5: type = QNetworkProxy::Socks5Proxy; break;
        case ProxySettings::kSocks4:
            LogDebug(LogMgr::Instance(), kSource,
                     "The SOCKS4 proxy is not used for HTTP requests; the system's proxy is");
            return false;
        default: return false;
    }
    // Everything is checked before the record is written, so on false it is untouched. A port of 0
    // or 70000, for example, falls back to the system's proxy.
    if (own.server.empty() || own.port <= 0 || own.port > 65535) return false;
    QNetworkProxy proxy(type, QString::fromStdString(own.server), static_cast<quint16>(own.port));
    if (!own.userName.empty()) {
        proxy.setUser(QString::fromStdString(own.userName));
        proxy.setPassword(QString::fromStdString(own.password));
    }
    SetNamed(config, proxy);
    config.bypass.clear();
    return true;
}

QString SystemBypassList() {
    QByteArray list = qgetenv("no_proxy");
    // The lower-case variable wins; the upper-case one is read only when that is unset or empty.
    if (list.isEmpty()) list = qgetenv("NO_PROXY");
    return QString::fromLocal8Bit(list);
}

}  // namespace

HRESULT ProxyConfigHelper::QueryActiveUserProxyConfig(const QUrl& target,
                                                      const ProxySettings& own,
                                                      ProxyConfigHelper& config) {
    if (FromOwnSettings(own, config)) return S_OK;
    const QList<QNetworkProxy> found =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target));
    for (const QNetworkProxy& proxy : found) {
        // A direct answer that comes before any usable proxy resets the record to its defaults,
        // which means no proxy.
        if (proxy.type() == QNetworkProxy::NoProxy) {
            config = ProxyConfigHelper();
            return S_OK;
        }
        if (proxy.type() == QNetworkProxy::HttpProxy ||
            proxy.type() == QNetworkProxy::Socks5Proxy) {
            SetNamed(config, proxy);
            config.bypass = SystemBypassList();
            return S_OK;
        }
    }
    // Nothing usable was found, for example an empty list: the record keeps what the caller put in
    // it, and the result is still success.
    return S_OK;
}

}  // namespace harbolinth
