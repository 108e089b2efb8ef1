/*
 * Builds the main window and runs the program's session and its logins. The constructor lays out
 * empty pane areas, fills the menu and the tray, and starts MakeSession on a worker. When the
 * SessionHost arrives, the panes and the transfer list are made inside those areas and wired to
 * one another with signals. A login goes from StartLogin to RunLogin on a worker, and is held in
 * loginWaitingForSession_ while no session exists yet. LoginDone then runs on the window thread
 * and either shows the account folder or explains the failure, which may reopen the login dialog.
 * Menu and tray commands enter through RunCommand.
 */
#include "app/window/CMainDlg.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/localdrive/CLocalDriveDlg.h"
#include "app/netdrive/CNetDriveDlg.h"
#include "app/netdrive/TransferCommands.h"
#include "app/session/ConnectionFailureText.h"
#include "app/transfers/CProgressDlg.h"
#include "app/session/Session.h"
#include "app/window/BackgroundWorkers.h"
#include "app/window/CTrayIconImpl.h"
#include "app/window/CUpperImage.h"
#include "app/window/CUserDlg.h"
#include "app/window/CWaitingDlg.h"
#include "app/window/MainCommand.h"
#include "app/window/MainMenu.h"
#include "app/window/WindowMessagePump.h"
#include "app/dialogs/CAboutDlg.h"
#include "app/dialogs/PasswordPromptBridge.h"
#include "app/dialogs/Prompter.h"
#include "app/dialogs/StringTable.h"
#include "config/AccountSettings.h"
#include "config/ProxySettingsFile.h"
#include "netsvc/SensNetworkEventSink.h"

namespace harbolinth {
namespace {

// Starting height in pixels of the transfer list; with the 640-pixel start the upper splitter gets
// 490.
constexpr int kTransferListHeight = 150;
// The window's first size, which showEvent then makes its minimum size.
constexpr QSize kInitialSize(960, 640);
// How often a command that arrived inside a pumping wait looks whether the wait is over.
constexpr int kPumpRetryMs = 20;

// The message of a failed first listing; empty for the failures that show nothing.
QString ListingFailureText(HRESULT result) {
    // Only these four results have a message; any other result returns an empty string, and
    // ExplainFailure then shows nothing.
    switch (result) {
        case E_MAIL_LOGON_REFUSED: return StringTable::Text(StringId::kWrongPassword);
        case E_MAIL_FAILED: return StringTable::Text(StringId::kNetworkProblem);
        case E_MAIL_TLS_REQUIRED: return StringTable::Text(StringId::kTlsRequired);
        case E_MAIL_CERTIFICATE_UNTRUSTED: return StringTable::Text(StringId::kCertificateUntrusted);
        default: return {};
    }
}

// The local pane speaks in paths of the local tree; transfers take file-system paths.
std::vector<std::string> FileSystemPaths(const CLocalDriveDlg& pane, const QStringList& storePaths) {
    std::vector<std::string> paths;
    paths.reserve(storePaths.size());
    for (const QString& storePath : storePaths) {
        const QString path = pane.FileSystemPath(storePath.toStdU16String());
        // A path the pane cannot map comes back empty and is dropped, so the result can be shorter
        // than storePaths, or empty if none map.
        if (!path.isEmpty()) paths.push_back(path.toStdString());
    }
    return paths;
}

// Converts each path to UTF-16, one for one and in order, for the mailbox paths of a download.
std::vector<std::u16string> Utf16Paths(const QStringList& paths) {
    std::vector<std::u16string> converted;
    converted.reserve(paths.size());
    for (const QString& path : paths) converted.push_back(path.toStdU16String());
    return converted;
}

// An empty area with a zero-margin vertical layout. MakePanes later adds a pane to that layout, so
// the splitter sizes can be set before any pane exists.
QWidget* Placeholder(QWidget* parent, const char* name) {
    auto* area = new QWidget(parent);
    area->setObjectName(name);
    area->setLayout(new QVBoxLayout);
    area->layout()->setContentsMargins(0, 0, 0, 0);
    return area;
}

}  // namespace

CMainDlg::CMainDlg(BackgroundWorkers& workers, Prompter& prompter, Options options)
    : workers_(workers), prompter_(prompter), options_(std::move(options)) {
    setObjectName("mainWindow");
    setWindowTitle(StringTable::Text(StringId::kMainWindowTitle));
    BuildLayout();
    // The menu bar and the tray both send their commands to RunCommand and ask LogoutAllowed
    // through these two callbacks.
    const auto run = [this](int command) { RunCommand(command); };
    const auto logoutAllowed = [this] { return LogoutAllowed(); };
    MainMenu::Fill(*menuBar()->addMenu(StringTable::Text(StringId::kMenuBarTitle)), false, run, logoutAllowed);
    if (options_.trayIfAvailable && CTrayIconImpl::Available()) {
        tray_ = new CTrayIconImpl(this, run, logoutAllowed);
        tray_->Add();
    }
    // Connectivity is only logged; without a backend the program runs on without it.
    networkSink_ = new SensNetworkEventSink(this);
    // Stays subscribed until TakeSession unsubscribes.
    networkSink_->Subscribe();
    MakeSession();
}

// A login still running on a worker is told to stop before the panes are deleted.
CMainDlg::~CMainDlg() {
    if (host_) host_->CancelLogin();
    DeletePanes();
}

void CMainDlg::DeletePanes() {
    // The transfer list first: its prompt watch and job listener end before the panes' workers.
    delete std::exchange(transferList_, nullptr);
    delete std::exchange(mailboxPane_, nullptr);
    delete std::exchange(localPane_, nullptr);
    // paneHost_ is released last, so the session outlives every pane and the transfer list that
    // work on it, even after TakeSession has cleared host_.
    paneHost_.reset();
}

void CMainDlg::BuildLayout() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    banner_ = new CUpperImage(central);
    whole_ = new QSplitter(Qt::Vertical, central);
    whole_->setObjectName("wholeSplitter");
    upper_ = new QSplitter(Qt::Horizontal, whole_);
    upper_->setObjectName("upperSplitter");
    localArea_ = Placeholder(upper_, "localPaneArea");
    mailboxArea_ = Placeholder(upper_, "mailboxPaneArea");
    transferArea_ = Placeholder(whole_, "transferListArea");
    // Neither splitter lets a pane or the transfer list be dragged to nothing.
    for (QSplitter* splitter : {whole_, upper_}) {
        splitter->setChildrenCollapsible(false);
        splitter->setStyleSheet("QSplitter::handle { background: #F4F4F4; }");
    }
    layout->addWidget(banner_);
    layout->addWidget(whole_, 1);
    setCentralWidget(central);
    resize(kInitialSize);
    // The transfer list takes the bottom; the upper area is split in the middle.
    whole_->setSizes({kInitialSize.height() - kTransferListHeight, kTransferListHeight});
    // With the 960 by 640 start this gives 490 over 150, and 480 beside 480.
    upper_->setSizes({kInitialSize.width() / 2, kInitialSize.width() / 2});
}

void CMainDlg::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The window never becomes smaller than it first opened.
    if (!minimumSet_) {
        minimumSet_ = true;
        setMinimumSize(size());
    }
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // Only after AllowClose does a close go through; every other close request is refused here.
    if (closeAllowed_) {
        event->accept();
        return;
    }
    event->ignore();
    // With a tray the window waits there; without one it must stay reachable.
    if (tray_) {
        hide();
    } else {
        showMinimized();
    }
}

void CMainDlg::MakeSession() {
    // The first lambda builds the SessionHost from a copy of the folders. The second takes the
    // result and then makes the panes, the password bridge and any held login, in that order.
    workers_.Run<std::shared_ptr<SessionHost>>(
        this, [folders = options_.folders] { return std::make_shared<SessionHost>(folders); },
        [this](std::shared_ptr<SessionHost>& host) {
            host_ = std::move(host);
            // The panes must exist before the password prompt below is wrapped by the transfer
            // list.
            MakePanes(host_->GetSession());
            passwords_ = std::make_unique<PasswordPromptBridge>(prompter_, this);
            // The transfer list shows a download whose password was not given as failed.
            host_->GetSession().SetPasswordPrompt(transferList_->WatchPasswordPrompt(passwords_->Prompt()));
            emit sessionReady();
            if (!host_->ArchiverFound()) Tell(StringTable::Text(StringId::kArchiverMissing));
            // A login started before the session existed runs now with the account StartLogin
            // kept.
            if (loginWaitingForSession_) {
                // exchange empties the held account before it runs, so it is used once.
                const AccountRecord account = *std::exchange(loginWaitingForSession_, std::nullopt);
                RunLogin(account);
            }
        });
}

void CMainDlg::MakePanes(Session& session) {
    // A second reference, so that TakeSession clearing host_ leaves the session alive until
    // DeletePanes.
    paneHost_ = host_;
    localPane_ = new CLocalDriveDlg(session, prompter_, localArea_);
    localPane_->setObjectName("localPane");
    localArea_->layout()->addWidget(localPane_);
    mailboxPane_ = new CNetDriveDlg(session, prompter_, mailboxArea_);
    mailboxPane_->setObjectName("mailboxPane");
    mailboxArea_->layout()->addWidget(mailboxPane_);
    transferList_ = new CProgressDlg(session, prompter_, transferArea_);
    transferList_->setObjectName("transferList");
    transferArea_->layout()->addWidget(transferList_);
    // Connected only after all three widgets exist, since each connection joins two of them.
    ConnectLocalPane();
    ConnectMailboxPane();
    ConnectTransferList();
}

void CMainDlg::ConnectLocalPane() {
    // The commands object is the context of these connections, so they end if it is destroyed.
    TransferCommands& commands = mailboxPane_->Commands();
    connect(localPane_, &CLocalDriveDlg::uploadRequested, &commands,
            [this](const QStringList& paths, bool encrypted) {
                mailboxPane_->Commands().Upload(FileSystemPaths(*localPane_, paths), encrypted);
            });
    connect(localPane_, &CLocalDriveDlg::sendToFriendsRequested, &commands,
            [this](const QStringList& paths, bool encrypted) {
                mailboxPane_->Commands().SendToFriends(FileSystemPaths(*localPane_, paths), encrypted);
            });
    connect(localPane_, &CLocalDriveDlg::downloadRequested, &commands,
            [this](const QStringList& mailboxPaths, const QString& localFolder) {
                // A local folder without a file-system path gives an empty string, and the
                // download is dropped.
                const QString folder = localPane_->FileSystemPath(localFolder.toStdU16String());
                if (folder.isEmpty()) return;
                mailboxPane_->Commands().Download(Utf16Paths(mailboxPaths), folder.toStdString());
            });
    connect(localPane_, &CLocalDriveDlg::mailboxRowsDropped, mailboxPane_,
            [this](const QByteArray& rows, const QString& localFolder) {
                const QString folder = localPane_->FileSystemPath(localFolder.toStdU16String());
                if (!folder.isEmpty()) mailboxPane_->DownloadDroppedRows(rows, folder.toStdString());
            });
    // The QPointer lets the source return an empty path instead of reaching a deleted pane.
    commands.SetLocalFolderSource([pane = QPointer<CLocalDriveDlg>(localPane_)] {
        return pane ? pane->CurrentFileSystemPath().toStdString() : std::string();
    });
}

void CMainDlg::ConnectMailboxPane() {
    // Answers false once the mailbox pane is gone.
    localPane_->SetUploadTargetQuery([pane = QPointer<CNetDriveDlg>(mailboxPane_)] {
        return pane && pane->UploadHereState();
    });
    // Seeded with the current state, since the signal below only reports changes.
    localPane_->SetDropAllowed(mailboxPane_->DownloadState());
    connect(mailboxPane_, &CNetDriveDlg::downloadStateChanged, localPane_, &CLocalDriveDlg::SetDropAllowed);
    // Queued: the mailbox pane tells the change before it keeps the new state, which the
    // local pane's judgement asks for.
    connect(mailboxPane_, &CNetDriveDlg::uploadHereStateChanged, localPane_, &CLocalDriveDlg::UpdateCommands,
            Qt::QueuedConnection);
    connect(mailboxPane_, &CNetDriveDlg::listed, this, [this] {
        // The name shows only while logged in, so a listing during a login or after a failed one
        // leaves the banner empty.
        if (loggedIn_) banner_->SetUserName(QString::fromStdString(userName_));
    });
    connect(mailboxPane_, &CNetDriveDlg::accountRequested, this, [this] { RunCommand(kCommandAccount); });
}

void CMainDlg::ConnectTransferList() {
    // A transfer that changed the mailbox makes the mailbox pane list it again.
    connect(transferList_, &CProgressDlg::mailboxChanged, mailboxPane_, &CNetDriveDlg::RefreshUntilListed);
    connect(transferList_, &CProgressDlg::localFolderChanged, this, &CMainDlg::RefreshLocalFolder);
}

void CMainDlg::RefreshLocalFolder(const QString& storeFolderPath) {
    // Refreshes only when the changed folder maps to the file-system path the pane shows. An empty
    // shown path, or a pane that is creating a folder, means no refresh.
    if (!localPane_ || localPane_->IsCreatingFolder()) return;
    const QString shown = localPane_->CurrentFileSystemPath();
    if (shown.isEmpty() || localPane_->FileSystemPath(storeFolderPath.toStdU16String()) != shown) return;
    localPane_->Refresh();
}

std::shared_ptr<SessionHost> CMainDlg::TakeSession() {
    // Finishes the waiting dialog and marks any login as cancelled, so LoginDone shows no failure
    // for it.
    if (waiting_) waiting_->Finish();
    waiting_ = nullptr;
    loginCancelled_ = true;
    networkSink_->Unsubscribe();
    // A download waiting for its password gives up at once, so its family can stop.
    if (passwords_) passwords_->Cancel();
    if (host_) host_->CancelLogin();
    // host_ becomes null, so SessionReady and GetSession report none, while paneHost_ still keeps
    // the session for the panes.
    return std::exchange(host_, nullptr);
}

void CMainDlg::Tell(const QString& text, std::function<void()> then) {
    // The zero timer opens the message after the current event. The QPointer keeps then from
    // running if the window was deleted while the message's own loop ran.
    QTimer::singleShot(0, this, [this, text, then = std::move(then)] {
        const QPointer<CMainDlg> self(this);
        prompter_.Message(this, text);
        if (self && then) then();
    });
}

void CMainDlg::WhenNotPumping(std::function<void()> command) {
    // Example: a command that arrives during a pumping wait is tried again every 20 ms until the
    // wait ends, and then runs once.
    if (!WindowMessagePump::InsideWait()) {
        command();
        return;
    }
    QTimer::singleShot(kPumpRetryMs, this, [this, command = std::move(command)] { WhenNotPumping(command); });
}

void CMainDlg::RunCommand(int command) {
    switch (command) {
        case kCommandOpen: OpenWindow(); return;
        case kCommandAccount:
        // Both account commands open the same login dialog.
        case kCommandAccountToo: WhenNotPumping([this] { RunAccountCommand(); }); return;
        case kCommandLogout: WhenNotPumping([this] { emit logoutRequested(); }); return;
        case kCommandAbout: CAboutDlg::Open(this, {}); return;
        case kCommandSettings: {
            // Takes effect at the next login, which reads the proxy file again.
            ProxySettings settings;
            ProxySettingsFile(options_.folders).LoadProxySettings(settings);
            prompter_.EditProxy(this, settings);
            return;
        }
        case kCommandExit:
            WhenNotPumping([this] {
                // With no session, or with no unfinished transfers, exit goes ahead without a
                // question.
                if (!host_ || !host_->TransfersUnfinished()) {
                    emit exitRequested();
                    return;
                }
                const QPointer<CMainDlg> self(this);
                const bool yes = prompter_.Question(this, StringTable::Text(StringId::kExitWhileTransferring),
                                                    StringTable::Text(StringId::kPromptTitle));
                // The question runs its own loop, so the window may be gone when it returns.
                if (self && yes) emit exitRequested();
            });
            return;
        default: return;
    }
}

void CMainDlg::OpenWindow() {
    // A minimised window is restored before it is raised and activated.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

bool CMainDlg::LogoutAllowed() {
    // Logout is offered only with a session, a finished login, and HasMails true.
    return host_ && loggedIn_ && host_->HasMails();
}

void CMainDlg::RunAccountCommand() {
    // A second request while the dialog is open only raises it; a request during a running login
    // does nothing.
    if (userDialog_ || loginRunning_) {
        if (userDialog_) userDialog_->raise();
        return;
    }
    // Transfers use the account's folders and connections: they finish first.
    if (loggedIn_ && host_ && host_->TransfersUnfinished()) {
        Tell(StringTable::Text(StringId::kSwitchWhileTransferring));
        return;
    }
    // The preset password is handed over once: exchange empties it, so later dialogs start without
    // it. Messages from the dialog are parented to the dialog itself.
    userDialog_ = new CUserDlg(this, workers_, options_.folders,
                               [this](const QString& text) { prompter_.Message(userDialog_, text); },
                               std::exchange(options_.presetPassword, {}));
    // Deletes itself on close; userDialog_ is a QPointer, so it then reads null and a new dialog
    // may open.
    userDialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(userDialog_, &QDialog::accepted, this, [this] {
        // Checked again because the QPointer may already be null when the signal is handled.
        if (userDialog_) StartLogin(userDialog_->Account());
    });
    userDialog_->open();
}

void CMainDlg::StartLogin(const AccountRecord& account) {
    // Any earlier login is dropped at the start: the banner is cleared, and loggedIn_ stays false
    // until LoginDone sees a listing.
    loggedIn_ = false;
    banner_->SetUserName({});
    loginCancelled_ = false;
    // A waiting dialog left from an earlier attempt is finished before the new one replaces it.
    if (waiting_) waiting_->Finish();
    waiting_ = new CWaitingDlg(this);
    waiting_->setAttribute(Qt::WA_DeleteOnClose);
    connect(waiting_, &CWaitingDlg::cancelled, this, &CMainDlg::CancelLogin);
    waiting_->show();
    if (!host_) {
        // Without a session the account waits here; MakeSession runs it, or CancelLogin drops it.
        loginWaitingForSession_ = account;
        return;
    }
    RunLogin(account);
}

void CMainDlg::RunLogin(const AccountRecord& account) {
    loginRunning_ = true;
    // Progress is reported from the worker. The poster carries each report to the window, and the
    // QPointer skips reports that arrive after the waiting dialog has closed.
    const BackgroundWorkers::Poster post = workers_.PosterFor(this);
    const auto progress = [post, waiting = QPointer<CWaitingDlg>(waiting_)](uint64_t done, uint64_t total) {
        post([waiting, done, total] {
            if (waiting) waiting->ShowProgress(done, total);
        });
    };
    workers_.Run<SessionHost::Outcome>(
        this, [host = host_, account, progress] { return host->Login(account, progress); },
        [this, account](SessionHost::Outcome& outcome) { LoginDone(account, outcome); });
}

void CMainDlg::CancelLogin() {
    // The waiting dialog closed itself; the listing ends on its worker and shows nothing.
    loginCancelled_ = true;
    waiting_ = nullptr;
    // With a session, the worker's login is told to stop and LoginDone later emits
    // loginFinished(false). With only a held account nothing is running, so the signal is emitted
    // here.
    if (host_) {
        host_->CancelLogin();
    } else if (loginWaitingForSession_) {
        loginWaitingForSession_.reset();
        emit loginFinished(false);
    }
}

void CMainDlg::LoginDone(const AccountRecord& account, SessionHost::Outcome& outcome) {
    loginRunning_ = false;
    if (waiting_) waiting_->Finish();
    waiting_ = nullptr;
    // Only a listing counts as logged in; every other kind emits loginFinished(false).
    if (outcome.kind == SessionHost::Outcome::Kind::Listed) {
        loggedIn_ = true;
        userName_ = account.userName;
        banner_->SetUserName(QString::fromStdString(account.userName));
        if (mailboxPane_) mailboxPane_->ShowAccountFolder();
        emit loginFinished(true);
        return;
    }
    emit loginFinished(false);
    // A cancel by the user or by TakeSession, or a Cancelled outcome, ends without a message.
    if (loginCancelled_ || outcome.kind == SessionHost::Outcome::Kind::Cancelled) return;
    ExplainFailure(account, outcome);
}

void CMainDlg::ExplainFailure(const AccountRecord& account, const SessionHost::Outcome& outcome) {
    using Kind = SessionHost::Outcome::Kind;
    const auto tellThenAskAgain = [this](const QString& text) {
        Tell(text, [this] { RunAccountCommand(); });
    };
    // An account in use is reported without reopening the login dialog; the cases that end in
    // tellThenAskAgain reopen it once the message is read.
    if (outcome.kind == Kind::Locked) {
        Tell(StringTable::Format(StringId::kAccountInUse, {QString::fromStdString(account.userName),
                                                           QString::fromStdString(AccountLock::Describe(outcome.holder))}));
        return;
    }
    if (outcome.kind == Kind::UnusableAccount) {
        tellThenAskAgain(StringTable::Text(StringId::kUnusableAccount));
        return;
    }
    // An untrusted certificate that came with a fingerprint becomes a trust question; without a
    // fingerprint it falls through to the usual message.
    if (outcome.result == E_MAIL_CERTIFICATE_UNTRUSTED && !outcome.fingerprint.empty()) {
        OfferTrust(account, outcome.fingerprint);
        return;
    }
    QString text = ListingFailureText(outcome.result);
    if (text.isEmpty()) return;
    // Example: a failed connection with a describable failure gets a blank line and the detail
    // under the message.
    const std::string detail = ConnectionFailureText::Describe(outcome.failure, ConnectionFailureText::Server::Pop3);
    if (!detail.empty()) text += "\n\n" + QString::fromStdString(detail);
    tellThenAskAgain(text);
}

void CMainDlg::OfferTrust(AccountRecord account, const std::string& fingerprint) {
    // Example: server pop.example and port 995 give "pop.example:995".
    const QString server = QString::fromStdString(account.pop3Server + ":" + std::to_string(account.pop3Port));
    QTimer::singleShot(0, this, [this, account, fingerprint, server]() mutable {
        const QPointer<CMainDlg> self(this);
        const bool trust = prompter_.TrustCertificate(this, CertificateQuestion{server, QString::fromStdString(fingerprint)});
        if (!self || !trust) return;
        // Kept with the account, as the command line's --trust keeps it.
        account.trustedFingerprint = fingerprint;
        AccountMap accounts;
        AccountSettings settings(options_.folders);
        settings.LoadAccounts(accounts);
        // The accounts are read again from disk so that other entries stay as saved. The stored
        // copy has no password, while the login below keeps it.
        AccountRecord stored = account;
        stored.password.clear();
        accounts[account.userName] = stored;
        settings.SaveAccounts(accounts);
        // The login starts again, now with the trusted fingerprint set on the account.
        StartLogin(account);
    });
}

}  // namespace harbolinth
