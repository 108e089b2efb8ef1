#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "config/ProxySettings.h"
#include "netsvc/ProxyConfigHelper.h"
#include "store/ResultCodes.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace harbolinth {

// The program's small HTTP client for its web server: bound to one base address, it sends
// requests whose outcome comes back, once per request, to a completion on the thread that
// owns the requestor (the window thread never waits for the network). Server certificates
// are always verified against the system's trust store; redirects are followed, but never
// from https to http. Results are those of HttpResult.
//
// A request still in flight when the requestor is destroyed is dropped without its
// completion: whoever owns the requestor is going away too. A completion that wants the
// requestor gone uses deleteLater.
class HttpRequestor : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kUserAgent = "Harbolinth Http Agent 1.0";
    // Until the answer's headers arrive, and then between two pieces of the body.
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{300000};
    static constexpr std::chrono::milliseconds kDefaultReceiveTimeout{3600000};

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // result 0: the whole body arrived (or, with a maximum length, that many bytes of it).
    // cookies: the values of the Set-Cookie headers of the answer (Qt follows redirects on its
    // own and does not show the redirects' headers).
    using Completion =
        std::function<void(HRESULT result, const QByteArray& body, const QList<QByteArray>& cookies)>;

    explicit HttpRequestor(QObject* parent = nullptr);
    ~HttpRequestor() override;

    // Before Init: the program's own proxy setting, tried before the system's.
    void SetProxySettings(const ProxySettings& settings) { ownProxy_ = settings; }
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds receive);

    // baseAddress: "https://host[:port]" (http is allowed too). With asynchronous the proxy
    // is looked for on a worker thread and requests wait for it; otherwise before Init
    // returns. 0, or the invalid-address result when the address cannot be used.
    HRESULT Init(const QString& baseAddress, bool asynchronous);

    // path: the path and query on the base address's host ("/a/b.xml?1"). 0 when the
    // request is on its way (the completion follows), else the failure and no completion.
    // maxResponseLength: 0 for no limit, else the request completes with 0 as soon as that
    // many bytes of the body have arrived, and no more are read.
    HRESULT SendRequest(const QString& path, const QByteArray& verb, const Headers& extraHeaders,
                        const QByteArray& body, Completion completion,
                        qint64 maxResponseLength = 0);

    // The proxy the requests take: the one found by Init once it is known.
    const ProxyConfigHelper& GetProxyConfig() const { return proxyConfig_; }
    bool IsProxyKnown() const { return proxyKnown_; }
    bool IsSecure() const { return secure_; }
    const QString& GetHost() const { return host_; }
    quint16 GetPort() const { return port_; }

private:
    struct Request;
    class ProxyRelay;

    void OnProxyFound(HRESULT hr, const ProxyConfigHelper& config);
    void Start(Request& request);
    void Watch(uint32_t id, QNetworkReply* reply);
    void OnMetaData(uint32_t id);
    void OnReadyRead(uint32_t id);
    void OnFinished(uint32_t id);
    void OnTimeout(uint32_t id);
    void CollectCookies(Request& request) const;
    HRESULT JudgeStatus(const Request& request) const;
    void Complete(uint32_t id, HRESULT result);
    Request* Find(uint32_t id);

    QString baseAddress_;
    QString origin_;
    bool secure_ = false;
    QString host_;
    quint16 port_ = 0;
    ProxySettings ownProxy_;
    ProxyConfigHelper proxyConfig_;
    bool proxyKnown_ = false;
    std::shared_ptr<ProxyRelay> proxyRelay_;
    std::chrono::milliseconds connectTimeout_ = kDefaultConnectTimeout;
    std::chrono::milliseconds receiveTimeout_ = kDefaultReceiveTimeout;
    std::unique_ptr<QNetworkAccessManager> manager_;
    uint32_t nextId_ = 1;
    std::map<uint32_t, std::unique_ptr<Request>> requests_;
};

}  // namespace harbolinth
