#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "config/ProxySettings.h"
#include "netsvc/HttpRequestor.h"
#include "netsvc/UpdatePrompter.h"
#include "netsvc/core/ProgramVersion.h"
#include "netsvc/core/UpdateDescription.h"

namespace harbolinth {

class ProgramSettings;

// How one update check ended.
enum class UpdateCheckOutcome {
    NotChecked,      // no update server set, or not a usable https address
    RequestFailed,   // no answer, an HTTP failure, an empty or oversized body
    Invalid,         // the description or its release page could not be used
    NotNewer,        // the published version is not newer than this program
    Declined,        // the user answered the hint with anything but "是"
    Opened,          // "是": the release page was handed to the browser
};

// The update check, once per run: asks the update server for its description of the newest
// release and, when that is newer than this program, tells the user and offers to open the
// release page in the browser. Only HTTPS with a verified certificate is used, the
// description is capped in size, and nothing is downloaded to disk or run. The window is left
// as it is.
//
// Whoever owns the updater (the program's controller) may destroy it at any time: an answer
// still on its way is then dropped.
class Updater : public QObject {
    Q_OBJECT

public:
    // Appended to the update server's address; a random query keeps caches from answering.
    static constexpr const char* kUpdatePath = "/client/update/Update.xml";

    using OpenUrl = std::function<bool(const QUrl&)>;

    // serverAddress: "https://host[:port][/prefix]", empty for no check. openUrl defaults to
    // the desktop's browser.
    Updater(QString serverAddress, ProgramVersion current, std::unique_ptr<UpdatePrompter> prompter,
            OpenUrl openUrl = {}, QObject* parent = nullptr);
    ~Updater() override;

    // The update server that "Settings.xml" names (empty by default).
    static QString ServerAddress(const ProgramSettings& settings);

    void SetProxySettings(const ProxySettings& settings) { proxy_ = settings; }
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds receive);

    // Starts the check unless one was started already; returns at once. False when no check
    // runs (then checkFinished(NotChecked) has been emitted).
    bool StartCheck();

signals:
    void checkFinished(harbolinth::UpdateCheckOutcome outcome);

private:
    void OnDescription(HRESULT result, const QByteArray& body);
    void OnAnswer(const QUrl& page, bool yes);
    // The release page as an address the browser may be given, or an empty one.
    QUrl ReleasePage(const std::string& location) const;
    void Finish(UpdateCheckOutcome outcome);

    QString serverAddress_;
    QUrl server_;
    ProgramVersion current_;
    std::unique_ptr<UpdatePrompter> prompter_;
    OpenUrl openUrl_;
    ProxySettings proxy_;
    std::chrono::milliseconds connectTimeout_ = HttpRequestor::kDefaultConnectTimeout;
    std::chrono::milliseconds receiveTimeout_ = HttpRequestor::kDefaultReceiveTimeout;
    std::unique_ptr<HttpRequestor> requestor_;
    bool started_ = false;
};

}  // namespace harbolinth
