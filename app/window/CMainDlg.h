#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window/CUserDlg.h"
#include "app/window/CWaitingDlg.h"
#include "app/window/SessionHost.h"
#include "config/AccountRecord.h"
#include "config/SettingsFolders.h"

class QSplitter;

namespace harbolinth {

class BackgroundWorkers;
class CLocalDriveDlg;
class CNetDriveDlg;
class CProgressDlg;
class CTrayIconImpl;
class CUpperImage;
class PasswordPromptBridge;
class Prompter;
class SensNetworkEventSink;

// The main window: the banner, the local pane beside the mailbox pane over the transfer list,
// the menu bar with the tray's commands, the tray icon where the desktop has a tray, and the
// login. It owns the program's session (made on a worker when the window opens) until log out
// or exit hands it to the controller, which ends it on a worker once the panes, which work on
// it, have gone with the window.
class CMainDlg : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        SettingsFolders folders;
        // Show a tray icon when the desktop has a tray.
        bool trayIfAvailable = true;
        // Fills the password of the first account the login dialog shows (run.sh's demo).
        std::string presetPassword;
    };

    CMainDlg(BackgroundWorkers& workers, Prompter& prompter, Options options);
    ~CMainDlg() override;

    // The account command: the login dialog, then the login (also run once at start-up).
    void RunAccountCommand();
    // Any command of the menus by its number.
    void RunCommand(int command);
    // Brings the window to the front, showing or restoring it.
    void OpenWindow();

    // Hands the session over (log out, exit); the window then holds none.
    std::shared_ptr<SessionHost> TakeSession();

    bool IsLoggedIn() const { return loggedIn_; }
    bool LoginRunning() const { return loginRunning_; }
    bool SessionReady() const { return host_ != nullptr; }
    // The program's session (drives, trees, job manager) for the panes and the transfer
    // list; null until it has been made and after log out or exit took it.
    Session* GetSession() const { return host_ ? &host_->GetSession() : nullptr; }
    CUpperImage* Banner() const { return banner_; }
    CUserDlg* UserDialog() const { return userDialog_; }
    CWaitingDlg* WaitingDialog() const { return waiting_; }
    CTrayIconImpl* Tray() const { return tray_; }
    // The places of the panes and the transfer list.
    QWidget* LocalPaneArea() const { return localArea_; }
    QWidget* MailboxPaneArea() const { return mailboxArea_; }
    QWidget* TransferListArea() const { return transferArea_; }
    // The panes and the transfer list, made once the session exists; null before.
    CLocalDriveDlg* LocalPane() const { return localPane_; }
    CNetDriveDlg* MailboxPane() const { return mailboxPane_; }
    CProgressDlg* TransferList() const { return transferList_; }
    SensNetworkEventSink* NetworkSink() const { return networkSink_; }

    // Lets the window close for good (log out, exit); otherwise closing hides it to the tray
    // or, without a tray, minimises it.
    void AllowClose() { closeAllowed_ = true; }

signals:
    void logoutRequested();
    void exitRequested();
    // The session exists (tests wait for it).
    void sessionReady();
    // A login ended: listed, failed or cancelled.
    void loginFinished(bool listed);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void MakeSession();
    void MakePanes(Session& session);
    void ConnectLocalPane();
    void ConnectMailboxPane();
    void ConnectTransferList();
    // The local pane shows the folder (a path of the local tree) afresh when it is on show.
    void RefreshLocalFolder(const QString& storeFolderPath);
    void DeletePanes();
    void StartLogin(const AccountRecord& account);
    void RunLogin(const AccountRecord& account);
    void LoginDone(const AccountRecord& account, SessionHost::Outcome& outcome);
    void CancelLogin();
    void ExplainFailure(const AccountRecord& account, const SessionHost::Outcome& outcome);
    void OfferTrust(AccountRecord account, const std::string& fingerprint);
    bool LogoutAllowed();
    // A message titled "提示", shown once the current event is handled; then runs after it
    // is read, if the window is still there.
    void Tell(const QString& text, std::function<void()> then = {});
    // Runs command now, or once the window thread has left a pumping wait.
    void WhenNotPumping(std::function<void()> command);

    BackgroundWorkers& workers_;
    Prompter& prompter_;
    Options options_;
    std::shared_ptr<SessionHost> host_;
    // The session the panes work on: held until they have gone, so that it outlives them
    // after log out or exit took it.
    std::shared_ptr<SessionHost> paneHost_;
    // Serves the password question of encrypted downloads; cancelled before the session goes.
    std::unique_ptr<PasswordPromptBridge> passwords_;
    std::optional<AccountRecord> loginWaitingForSession_;
    bool loggedIn_ = false;
    bool loginRunning_ = false;
    bool loginCancelled_ = false;
    bool closeAllowed_ = false;
    bool minimumSet_ = false;

    CUpperImage* banner_ = nullptr;
    QSplitter* upper_ = nullptr;
    QSplitter* whole_ = nullptr;
    QWidget* localArea_ = nullptr;
    QWidget* mailboxArea_ = nullptr;
    QWidget* transferArea_ = nullptr;
    CTrayIconImpl* tray_ = nullptr;
    SensNetworkEventSink* networkSink_ = nullptr;
    CLocalDriveDlg* localPane_ = nullptr;
    CNetDriveDlg* mailboxPane_ = nullptr;
    CProgressDlg* transferList_ = nullptr;
    std::string userName_;
    QPointer<CUserDlg> userDialog_;
    QPointer<CWaitingDlg> waiting_;
};

}  // namespace harbolinth
