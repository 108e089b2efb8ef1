#include "app/window/AppController.h"

#include <QApplication>
#include <chrono>
#include <thread>

#include "app/update/UpdateHintPrompter.h"
#include "app/window/BackgroundWorkers.h"
#include "app/window/SingleInstance.h"
#include "app/window/WindowMessagePump.h"
#include "config/ProgramSettings.h"
#include "config/ProxySettingsFile.h"
#include "netsvc/Updater.h"

namespace harbolinth {
namespace {

// A login still on its way out holds the session a moment longer; the session ends (and
// lets go of the account) only after it.
void WaitUntilSoleOwner(const std::shared_ptr<SessionHost>& host) {
    while (host.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

AppController::AppController(Prompter& prompter, CMainDlg::Options options)
    : prompter_(prompter),
      options_(std::move(options)),
      pump_(std::make_unique<WindowMessagePump>()),
      workers_(std::make_unique<BackgroundWorkers>()),
      instance_(std::make_unique<SingleInstance>()) {
    connect(instance_.get(), &SingleInstance::showRequested, this, [this] {
        if (window_) window_->OpenWindow();
    });
}

AppController::~AppController() {
    delete updater_.data();
    delete window_.data();
    // A closed window not yet deleted would keep its session's teardown waiting for ever.
    for (const QPointer<CMainDlg>& closing : closing_) delete closing.data();
    workers_->JoinAll();
}

bool AppController::Start() {
    if (!instance_->Claim()) return false;
    OpenMainWindow();
    return true;
}

int AppController::Run() {
    if (!Start()) return 0;
    int code = 0;
    connect(this, &AppController::finished, this, [&code](int exitCode) {
        code = exitCode;
        QCoreApplication::exit(exitCode);
    });
    QApplication::exec();
    return code;
}

void AppController::OpenMainWindow() {
    window_ = new CMainDlg(*workers_, prompter_, options_);
    // Only the first window fills in run.sh's password.
    options_.presetPassword.clear();
    ++windowsMade_;
    connect(window_, &CMainDlg::logoutRequested, this, &AppController::LogOut);
    connect(window_, &CMainDlg::exitRequested, this, &AppController::Exit);
    window_->show();
    if (windowsMade_ == 1) StartUpdateCheck();
    window_->RunAccountCommand();
}

void AppController::StartUpdateCheck() {
    ProgramSettings settings(options_.folders);
    settings.Load();
    // The proxy as the proxy file names it; its password stays in the keyring, which the
    // window thread does not wait for.
    ProxySettings proxy;
    ProxySettingsFile(options_.folders).LoadProxySettings(proxy);
    updater_ = new Updater(Updater::ServerAddress(settings), ProgramVersion::Current(),
                           std::make_unique<UpdateHintPrompter>(window_.data()), {}, this);
    updater_->SetProxySettings(proxy);
    // Done once it has told its outcome; deleted later, as it is still inside its own call.
    connect(updater_, &Updater::checkFinished, updater_, &QObject::deleteLater);
    updater_->StartCheck();
}

void AppController::CloseWindow() {
    if (!window_) return;
    window_->AllowClose();
    window_->close();
    window_->deleteLater();
    std::erase_if(closing_, [](const QPointer<CMainDlg>& closing) { return closing.isNull(); });
    closing_.push_back(window_);
    window_ = nullptr;
}

void AppController::LogOut() {
    if (ending_ || !window_) return;
    std::shared_ptr<SessionHost> host = window_->TakeSession();
    CloseWindow();
    // The session ends on a worker; the fresh window makes its own meanwhile, and its login
    // of the same account finds the lock free once the old session has gone.
    workers_->Run<bool>(
        this,
        [host = std::move(host)]() mutable {
            WaitUntilSoleOwner(host);
            host.reset();
            return true;
        },
        [this](bool&) { emit loggedOut(); });
    OpenMainWindow();
}

void AppController::Exit() {
    if (ending_ || !window_) return;
    ending_ = true;
    std::shared_ptr<SessionHost> host = window_->TakeSession();
    CloseWindow();
    workers_->Run<bool>(
        this,
        [host = std::move(host)]() mutable {
            if (host) {
                WaitUntilSoleOwner(host);
                host->StopTransfers();
            }
            host.reset();
            return true;
        },
        [this](bool&) { emit finished(0); });
}

}  // namespace harbolinth
