/*
 * Sends HTTP requests to one origin and reports each outcome to the request's completion. Each
 * request lives in requests_ under its id. SendRequest validates and stores it, and Start sends it
 * either at once or, while the proxy is still unknown, only once OnProxyFound runs. Reply signals
 * reach the handlers by id through Find, so a signal for a request that has already completed does
 * nothing. Complete removes the request from the map, stops its timer, aborts the reply and calls
 * the completion last. A per-request timer uses the connect timeout until headers arrive and the
 * receive timeout between pieces of the body.
 */
#include "netsvc/HttpRequestor.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <mutex>

#include "infra/log/LogMgr.h"
#include "netsvc/core/HttpResult.h"

namespace harbolinth {

namespace {

constexpr const char* kSource = "HttpRequestor";
constexpr const char* kCallbackSource = "WinHttpCallback";
// Qt buffers no more than this of a body that the requestor has not read yet.
constexpr qint64 kReadBufferSize = 64 * 1024;
// Logged paths and bodies are cut to these lengths.
constexpr int kLoggedPathLength = 100;
constexpr int kLoggedBodyLength = 128;

QByteArray Utf8(const QString& text) { return text.toUtf8(); }

// Qt's failure as the transport failure numbers that results carry.
int TransportErrorNumber(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::ProxyConnectionRefusedError: return HttpResult::kCannotConnect;
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError: return HttpResult::kConnectionError;
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ProxyNotFoundError: return HttpResult::kNameNotResolved;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError: return HttpResult::kTimeout;
        case QNetworkReply::OperationCanceledError: return HttpResult::kOperationCancelled;
        case QNetworkReply::SslHandshakeFailedError: return HttpResult::kSecureFailure;
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError: return HttpResult::kRedirectFailed;
        case QNetworkReply::ProtocolUnknownError: return HttpResult::kUnrecognizedScheme;
        case QNetworkReply::ProtocolInvalidOperationError:
        case QNetworkReply::ProtocolFailure: return HttpResult::kInvalidServerResponse;
        // Any failure not listed here gives 0.
        default: return 0;
    }
}

// The TLS settings of every request: the peer is always verified, against the system's
// authorities and, where SSL_CERT_FILE names a file, those in it as well, as the mail
// connections' OpenSSL does; one trust store for the whole program.
QSslConfiguration VerifyingConfiguration() {
    // Built once, on first use, so SSL_CERT_FILE is read only once for the program's lifetime.
    static const QSslConfiguration configuration = [] {
        QSslConfiguration verifying = QSslConfiguration::defaultConfiguration();
        verifying.setPeerVerifyMode(QSslSocket::VerifyPeer);
        const QString file = QString::fromLocal8Bit(qgetenv("SSL_CERT_FILE"));
        if (file.isEmpty()) return verifying;
        const QList<QSslCertificate> named = QSslCertificate::fromPath(file, QSsl::Pem);
        // If the file yields no PEM certificate, the system authorities are used alone.
        if (named.isEmpty()) return verifying;
        verifying.setCaCertificates(QSslConfiguration::systemCaCertificates() + named);
        return verifying;
    }();
    return configuration;
}

// Used only for logging, as "name: value" lines separated by CRLF.
QByteArray HeadersText(const HttpRequestor::Headers& headers) {
    QByteArray text;
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    return text;
}

}  // namespace

// One request from SendRequest until Complete.
struct HttpRequestor::Request {
    uint32_t id = 0;
    QNetworkRequest request;
    QByteArray verb;
    QByteArray payload;
    // Null while the request waits for the proxy. OnProxyFound starts exactly the requests whose
    // reply is null.
    QNetworkReply* reply = nullptr;
    QByteArray body;
    QList<QByteArray> cookies;
    Completion completion;
    // 0 or less means no limit (see OnReadyRead).
    qint64 maxLength = 0;
    QTimer timer;
};

// Carries the proxy found on a worker thread back to the requestor, unless the requestor is
// gone by then: a call posted to a QObject is dropped when the object is destroyed, and the
// lock keeps the requestor from going between the test and the post.
class HttpRequestor::ProxyRelay {
public:
    explicit ProxyRelay(HttpRequestor* target) : target_(target) {}

    void Detach() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

    // The lock is held across the post, so a Detach from the destructor waits until the post is
    // done. The config is captured by value for the requestor's thread.
    void Deliver(HRESULT hr, const ProxyConfigHelper& config) {
        std::lock_guard lock(mutex_);
        if (target_ == nullptr) return;
        HttpRequestor* target = target_;
        QMetaObject::invokeMethod(
            target, [target, hr, config] { target->OnProxyFound(hr, config); },
            Qt::QueuedConnection);
    }

private:
    std::mutex mutex_;
    HttpRequestor* target_;
};

// The manager is owned through manager_ rather than as a Qt child.
HttpRequestor::HttpRequestor(QObject* parent)
    : QObject(parent), manager_(std::make_unique<QNetworkAccessManager>()) {
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Until the proxy is known nothing is sent; Qt must not look for one on its own.
    manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

// The relay is detached first, so a proxy lookup that finishes later posts nothing. Each reply is
// disconnected before it is aborted, so the finished signal raised by the abort cannot run
// OnFinished or any completion.
HttpRequestor::~HttpRequestor() {
    if (proxyRelay_) proxyRelay_->Detach();
    for (auto& [id, request] : requests_) {
        if (request->reply == nullptr) continue;
        request->reply->disconnect(this);
        request->reply->abort();
        delete request->reply;
    }
    requests_.clear();
}

void HttpRequestor::SetTimeouts(std::chrono::milliseconds connect,
                                std::chrono::milliseconds receive) {
    connectTimeout_ = connect;
    receiveTimeout_ = receive;
}

HRESULT HttpRequestor::Init(const QString& baseAddress, bool asynchronous) {
    baseAddress_ = baseAddress;
    const QUrl url(baseAddress, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A URL carrying user info is refused as well, and it is logged with that part removed.
    if (!url.isValid() || (scheme != "https" && scheme != "http") || url.host().isEmpty() ||
        !url.userInfo().isEmpty()) {
        // An address with a user and password in it is logged without them.
        const QString shown = url.isValid() ? url.toString(QUrl::RemoveUserInfo) : baseAddress;
        LogError(LogMgr::Instance(), kSource, "WinHttpCrackUrl Failed: WinHttpError = %s, Url = %s",
                 "The URL is invalid", Utf8(shown).constData());
        return HttpResult::FromTransportError(HttpResult::kInvalidUrl);
    }
    secure_ = scheme == "https";
    host_ = url.host();
    // Without an explicit port, 443 for https or 80 for http is used. Either way the port is
    // written into origin_.
    port_ = static_cast<quint16>(url.port(secure_ ? 443 : 80));
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(host_);
    origin.setPort(port_);
    origin_ = origin.toString(QUrl::FullyEncoded);

    // The settings are copied so that the worker thread gets its own copy.
    const ProxySettings own = ownProxy_;
    if (!asynchronous) {
        ProxyConfigHelper config = proxyConfig_;
        const HRESULT hr = ProxyConfigHelper::QueryActiveUserProxyConfig(origin, own, config);
        // Init succeeds even when the proxy query fails. OnProxyFound logs the failure and carries
        // on with the current proxyConfig_.
        OnProxyFound(hr, config);
        return S_OK;
    }
    // The relay is shared between the requestor and the worker task, so it lives as long as either
    // one needs it.
    proxyRelay_ = std::make_shared<ProxyRelay>(this);
    QThreadPool::globalInstance()->start(
        [relay = proxyRelay_, origin, own, config = proxyConfig_]() mutable {
            const HRESULT hr = ProxyConfigHelper::QueryActiveUserProxyConfig(origin, own, config);
            relay->Deliver(hr, config);
        });
    return S_OK;
}

// On failure, proxyConfig_ keeps its earlier value. In both cases the proxy becomes known and
// every waiting request is started.
void HttpRequestor::OnProxyFound(HRESULT hr, const ProxyConfigHelper& config) {
    if (Succeeded(hr)) {
        LogDebug(LogMgr::Instance(), kSource, "Host = %s, ProxyType = %d, Proxy = %s, Bypass = %s",
                 Utf8(baseAddress_).constData(), config.accessType,
                 Utf8(config.proxy).constData(), Utf8(config.bypass).constData());
        proxyConfig_ = config;
    } else {
        LogError(LogMgr::Instance(), kSource, "QueryActiveUserProxyConfig Failed: hr = 0x%08X",
                 static_cast<unsigned>(hr));
    }
    manager_->setProxy(proxyConfig_.networkProxy);
    proxyKnown_ = true;
    // The ids are collected first, and each request is looked up again before it is started.
    std::vector<uint32_t> waiting;
    for (const auto& [id, request] : requests_) {
        if (request->reply == nullptr) waiting.push_back(id);
    }
    for (uint32_t id : waiting) {
        if (Request* request = Find(id)) Start(*request);
    }
}

HRESULT HttpRequestor::SendRequest(const QString& path, const QByteArray& verb,
                                   const Headers& extraHeaders, const QByteArray& body,
                                   Completion completion, qint64 maxResponseLength) {
    // An empty origin means Init has not yet accepted an address.
    if (origin_.isEmpty()) {
        LogError(LogMgr::Instance(), kSource,
                 "WinHttpConnect Failed: WinHttpError = %s, Host = %s, Url = %s",
                 "The requestor has no address", Utf8(host_).constData(), Utf8(path).constData());
        return HttpResult::FromTransportError(HttpResult::kInternalError);
    }
    const QUrl url(origin_ + path, QUrl::StrictMode);
    const bool sameServer = url.isValid() && url.scheme() == (secure_ ? "https" : "http") &&
                            url.host() == host_ && url.port(secure_ ? 443 : 80) == port_ &&
                            url.userInfo().isEmpty() && path.startsWith('/') &&
                            !path.startsWith("//");
    if (!sameServer || verb.isEmpty()) {
        LogError(LogMgr::Instance(), kSource,
                 "WinHttpOpenRequest Failed: WinHttpError = %s, Host =%s, Url = %s",
                 "The URL is invalid", Utf8(host_).constData(), Utf8(path).constData());
        return HttpResult::FromTransportError(HttpResult::kInvalidUrl);
    }
    LogDebug(LogMgr::Instance(), kSource, "No Cookie: %s %s%s", verb.constData(),
             Utf8(host_).constData(), Utf8(path).constData());

    auto request = std::make_unique<Request>();
    request->id = nextId_++;
    request->verb = verb;
    request->payload = body;
    request->completion = std::move(completion);
    request->maxLength = maxResponseLength;
    QNetworkRequest& network = request->request;
    network.setUrl(url);
    network.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    for (const auto& [name, value] : extraHeaders) network.setRawHeader(name, value);
    // Cookies are the caller's business, never remembered between requests.
    network.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    network.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    network.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    network.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    network.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Never weakened: an answer from a server whose certificate does not verify is a failure.
    network.setSslConfiguration(VerifyingConfiguration());
    // The timer's handler holds the id, not the record, so a timeout for a request that is already
    // gone is ignored.
    request->timer.setSingleShot(true);
    const uint32_t id = request->id;
    connect(&request->timer, &QTimer::timeout, this, [this, id] { OnTimeout(id); });

    // The request is stored before it is sent. Without a known proxy it waits here with a null
    // reply.
    Request& stored = *requests_.emplace(id, std::move(request)).first->second;
    if (proxyKnown_) Start(stored);

    LogDebug(LogMgr::Instance(), kSource,
             "WinHttpSendRequest Succ: %s %s (Host = %s, Headers = %s, Body = %s, BodyLength = %d)",
             verb.constData(), Utf8(path.left(kLoggedPathLength)).constData(),
             Utf8(host_).constData(), HeadersText(extraHeaders).constData(),
             body.isEmpty() ? "(null)" : body.left(kLoggedBodyLength).constData(),
             static_cast<int>(body.size()));
    return S_OK;
}

void HttpRequestor::Start(Request& request) {
    // The read buffer cap keeps Qt from holding more than 64 KiB of body that has not been read
    // yet.
    request.reply = manager_->sendCustomRequest(request.request, request.verb, request.payload);
    request.reply->setReadBufferSize(kReadBufferSize);
    // The connect timeout runs until the headers arrive, when OnMetaData switches to the receive
    // timeout.
    request.timer.start(connectTimeout_);
    Watch(request.id, request.reply);
}

void HttpRequestor::Watch(uint32_t id, QNetworkReply* reply) {
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { OnMetaData(id); });
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { OnReadyRead(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { OnFinished(id); });
    // Each upload step restarts the timer with its current interval, so a slow upload does not
    // time out while data is still going out.
    connect(reply, &QNetworkReply::uploadProgress, this, [this, id] {
        if (Request* request = Find(id)) request->timer.start();
    });
}

void HttpRequestor::OnMetaData(uint32_t id) {
    if (Request* request = Find(id)) request->timer.start(receiveTimeout_);
}

void HttpRequestor::OnReadyRead(uint32_t id) {
    Request* request = Find(id);
    if (request == nullptr) return;
    request->timer.start(receiveTimeout_);
    if (request->maxLength <= 0) {
        request->body += request->reply->readAll();
        return;
    }
    // Reads only what the limit still allows. With maxLength 1000, 900 bytes held and 300
    // available, 100 bytes are read and the request completes.
    request->body += request->reply->read(request->maxLength - request->body.size());
    if (request->body.size() >= request->maxLength) Complete(id, JudgeStatus(*request));
}

// Remaining data is drained first. Draining can complete the request when the limit is reached,
// which is why the request is looked up again.
void HttpRequestor::OnFinished(uint32_t id) {
    Request* request = Find(id);
    if (request == nullptr) return;
    OnReadyRead(id);
    request = Find(id);
    if (request == nullptr) return;
    QNetworkReply* reply = request->reply;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool statusFailed = status.isValid() && !HttpResult::IsSuccessStatus(status.toInt());
    // An HTTP error status, which Qt also reports as an error, is judged by its status code rather
    // than as a transport failure.
    if (reply->error() == QNetworkReply::NoError || statusFailed) {
        Complete(id, JudgeStatus(*request));
        return;
    }
    LogError(LogMgr::Instance(), kCallbackSource,
             "Context = 0x%08X, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, WinHttpError = %s", id,
             Utf8(reply->errorString()).constData());
    Complete(id, HttpResult::FromTransportError(TransportErrorNumber(reply->error())));
}

void HttpRequestor::OnTimeout(uint32_t id) {
    if (Find(id) == nullptr) return;
    LogError(LogMgr::Instance(), kCallbackSource,
             "Context = 0x%08X, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, WinHttpError = %s", id,
             "The operation timed out");
    Complete(id, HttpResult::FromTransportError(HttpResult::kTimeout));
}

// Set-Cookie values are split at newlines, so each value becomes its own entry.
void HttpRequestor::CollectCookies(Request& request) const {
    for (const auto& [name, value] : request.reply->rawHeaderPairs()) {
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0) continue;
        for (const QByteArray& cookie : value.split('\n')) request.cookies.append(cookie);
    }
}

HRESULT HttpRequestor::JudgeStatus(const Request& request) const {
    const int status =
        request.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (HttpResult::IsSuccessStatus(status)) return S_OK;
    LogError(LogMgr::Instance(), kCallbackSource,
             "Http Response Error: Context = 0x%08X, Http Status Code = %d", request.id, status);
    return HttpResult::FromStatus(status);
}

// Extracting the request first makes any later call for the same id, such as a timeout racing the
// finished signal, return here.
void HttpRequestor::Complete(uint32_t id, HRESULT result) {
    auto node = requests_.extract(id);
    if (node.empty()) return;
    std::unique_ptr<Request> request = std::move(node.mapped());
    request->timer.stop();
    if (QNetworkReply* reply = request->reply) {
        // Cookies are kept only on success.
        if (Succeeded(result)) CollectCookies(*request);
        // The reply is disconnected before it is aborted, so the abort's own finished signal
        // cannot reach OnFinished. It is deleted later because its signal may still be on the
        // stack.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    const Completion completion = std::move(request->completion);
    const QByteArray body = std::move(request->body);
    const QList<QByteArray> cookies = std::move(request->cookies);
    // Everything the completion needs is moved out and the record is freed before the completion
    // runs.
    request.reset();
    // Nothing of the requestor is touched after the completion, which may start requests of
    // its own or schedule the requestor's deletion (deleteLater: the reply whose signal got us
    // here is still on the stack).
    if (completion) completion(result, body, cookies);
}

// The pointer stays valid only until Complete removes that id.
HttpRequestor::Request* HttpRequestor::Find(uint32_t id) {
    const auto found = requests_.find(id);
    return found == requests_.end() ? nullptr : found->second.get();
}

}  // namespace harbolinth
