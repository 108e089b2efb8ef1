/*
 * Runs one update check as a chain of callbacks. StartCheck validates the server address and sends
 * one GET. OnDescription checks and parses the answer and compares versions. The prompter's answer
 * reaches OnAnswer. Outcomes are reported through Finish, which emits checkFinished. The
 * HttpRequestor created in StartCheck is held in requestor_, and a QPointer keeps a late answer
 * from reaching a destroyed updater.
 */
#include "netsvc/Updater.h"

#include <QDesktopServices>
#include <QPointer>
#include <QRandomGenerator>

#include "config/ProgramSettings.h"
#include "infra/log/LogMgr.h"

namespace harbolinth {

namespace {

constexpr const char* kSource = "Updater";

// An https address of a server, with no credentials, query or fragment in it.
bool IsUsableHttpsAddress(const QUrl& url) {
    return url.isValid() && url.scheme() == "https" && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

}  // namespace

Updater::Updater(QString serverAddress, ProgramVersion current,
                 std::unique_ptr<UpdatePrompter> prompter, OpenUrl openUrl, QObject* parent)
    : QObject(parent),
      serverAddress_(std::move(serverAddress).trimmed()),
      server_(serverAddress_, QUrl::StrictMode),
      current_(current),
      prompter_(std::move(prompter)),
      openUrl_(openUrl ? std::move(openUrl) : OpenUrl(&QDesktopServices::openUrl)) {}

Updater::~Updater() = default;

QString Updater::ServerAddress(const ProgramSettings& settings) {
    return QString::fromStdString(settings.GetUpdateServer());
}

void Updater::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds receive) {
    connectTimeout_ = connect;
    receiveTimeout_ = receive;
}

bool Updater::StartCheck() {
    // started_ is set before any check, so a second call returns false without emitting
    // checkFinished again, even when the first call failed.
    if (started_) return false;
    started_ = true;
    if (serverAddress_.isEmpty()) {
        Finish(UpdateCheckOutcome::NotChecked);
        return false;
    }
    if (!IsUsableHttpsAddress(server_)) {
        // Named without any user and password the address may carry.
        const QString shown = server_.isValid() ? server_.toString(QUrl::RemoveUserInfo) : "(unreadable)";
        LogWarn(LogMgr::Instance(), kSource,
                "No update check: the update server %s is not an https address",
                shown.toUtf8().constData());
        Finish(UpdateCheckOutcome::NotChecked);
        return false;
    }
    requestor_ = std::make_unique<HttpRequestor>();
    requestor_->SetProxySettings(proxy_);
    requestor_->SetTimeouts(connectTimeout_, receiveTimeout_);
    // A failed Init ends as NotChecked; a request that cannot be sent below ends as RequestFailed
    // instead.
    if (Failed(requestor_->Init(serverAddress_, true))) {
        Finish(UpdateCheckOutcome::NotChecked);
        return false;
    }
    QString prefix = server_.path(QUrl::FullyEncoded);
    while (prefix.endsWith('/')) prefix.chop(1);
    const QString path = prefix + kUpdatePath + "?" +
                         QString::number(QRandomGenerator::global()->generate());
    // One byte more than a description may have tells an oversized one from one that fits.
    const qint64 limit = static_cast<qint64>(UpdateDescription::kMaxBytes) + 1;
    const HRESULT hr = requestor_->SendRequest(
        path, "GET", {}, {},
        [this](HRESULT result, const QByteArray& body, const QList<QByteArray>&) {
            OnDescription(result, body);
        },
        limit);
    if (Failed(hr)) {
        Finish(UpdateCheckOutcome::RequestFailed);
        return false;
    }
    return true;
}

void Updater::OnDescription(HRESULT result, const QByteArray& body) {
    // An empty body counts as a failed request even when the HTTP result was success.
    if (Failed(result) || body.isEmpty()) {
        Finish(UpdateCheckOutcome::RequestFailed);
        return;
    }
    // A body above kMaxBytes is refused here, before parsing.
    if (static_cast<std::size_t>(body.size()) > UpdateDescription::kMaxBytes) {
        LogWarn(LogMgr::Instance(), kSource, "The update description is larger than %zu bytes",
                UpdateDescription::kMaxBytes);
        Finish(UpdateCheckOutcome::RequestFailed);
        return;
    }
    std::string whyNot;
    const auto description =
        UpdateDescription::Parse(std::string_view(body.constData(), body.size()), &whyNot);
    if (!description) {
        LogWarn(LogMgr::Instance(), kSource, "Update description refused: %s", whyNot.c_str());
        Finish(UpdateCheckOutcome::Invalid);
        return;
    }
    // Written as not-greater so that an equal version, as well as an older one, ends as NotNewer.
    if (!(description->version > current_)) {
        LogDebug(LogMgr::Instance(), kSource, "No newer version: published %s, running %s",
                 description->version.ToString().c_str(), current_.ToString().c_str());
        Finish(UpdateCheckOutcome::NotNewer);
        return;
    }
    const QUrl page = ReleasePage(description->location);
    if (page.isEmpty()) {
        LogWarn(LogMgr::Instance(), kSource, "Update description refused: its location is not a page");
        Finish(UpdateCheckOutcome::Invalid);
        return;
    }
    LogInfo(LogMgr::Instance(), kSource, "Version %s is available",
            description->version.ToString().c_str());
    if (!prompter_) {
        Finish(UpdateCheckOutcome::Declined);
        return;
    }
    // The answer may come after the updater is destroyed, or never. The QPointer turns a late
    // answer into nothing, and without an answer no checkFinished is emitted.
    QPointer<Updater> self(this);
    prompter_->Ask(QString::fromStdString(description->description), [self, page](bool yes) {
        if (self) self->OnAnswer(page, yes);
    });
}

void Updater::OnAnswer(const QUrl& page, bool yes) {
    if (!yes) {
        Finish(UpdateCheckOutcome::Declined);
        return;
    }
    // The return value of openUrl_ is not looked at: Opened is emitted either way.
    openUrl_(page);
    Finish(UpdateCheckOutcome::Opened);
}

QUrl Updater::ReleasePage(const std::string& location) const {
    const QString text = QString::fromStdString(location).trimmed();
    // A path names a page on the server that published the description.
    if (text.startsWith('/') && !text.startsWith("//") && !text.contains('\\')) {
        QUrl page = server_;
        const QUrl relative(text, QUrl::StrictMode);
        if (!relative.isValid() || !relative.isRelative() || relative.host() != QString()) return {};
        page.setPath(relative.path(QUrl::FullyEncoded), QUrl::StrictMode);
        page.setQuery(relative.query(QUrl::FullyEncoded), QUrl::StrictMode);
        page.setFragment(relative.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
        return page.isValid() && page.host() == server_.host() ? page : QUrl();
    }
    // Any other location must be a full https address with a host and no user info; unlike the
    // server address, it may carry a query or fragment.
    const QUrl page(text, QUrl::StrictMode);
    if (!page.isValid() || page.scheme() != "https" || page.host().isEmpty() ||
        !page.userInfo().isEmpty()) {
        return {};
    }
    return page;
}

void Updater::Finish(UpdateCheckOutcome outcome) {
    emit checkFinished(outcome);
}

}  // namespace harbolinth
