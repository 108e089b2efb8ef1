/*
 * Owns the window program's one Session and the lock of the account it is logged in to.
 * Construction reads the program settings, makes the session and starts its job manager. Login
 * keeps or takes the lock, loads the proxy and the compression level, logs the session in, and
 * lists the account folder through the mailbox tree while reporting POP3 progress. CancelLogin may
 * come from another thread and sets the flag that Login checks around the listing.
 */
#include "app/window/SessionHost.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "app/session/Session.h"
#include "config/CredentialMap.h"
#include "config/ProgramSettings.h"
#include "config/ProxySettingsFile.h"
#include "mail/pop3/POP3.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "platform/Clock.h"
#include "store/TreeStore.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "transfer/JobManager.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {
namespace {

// Written into the lock and compared with the holder's name, so a lock still held by this same
// process can be recognised.
constexpr const char* kProgramName = "harbolinth";
// Longest a login waits for the previous window's session to let go of the account.
constexpr uint64_t kOwnSessionEndingMs = 30000;

}  // namespace

SessionHost::SessionHost(SettingsFolders folders) : folders_(std::move(folders)) {
    ProgramSettings settings(folders_);
    settings.Load();
    session_ = std::make_unique<Session>(
        folders_, Session::Options{settings.GetArchiverProgram(), settings.GetJobPassphrase(), false});
    session_->Archiver().SetUnpackLimit(settings.GetUnpackLimitBytes());
    archiverFound_ = session_->ArchiverFound();
    session_->WarmUp(false);
    session_->Jobs().Start();
}

SessionHost::~SessionHost() {
    // Ends any listing that is still running before the session is destroyed.
    CancelLogin();
    session_.reset();
}

bool SessionHost::ReadProxy(AccountRecord& account) const {
    ProxySettingsFile(folders_).LoadProxySettings(account.proxy);
    ProxySettings& proxy = account.proxy;
    // A proxy that needs no password is used as loaded.
    if (!proxy.NeedsPassword()) return true;
    // The proxy's password lives in the keyring; a proxy without one is tried without.
    CredentialMap(CredentialMap::kProxyPrefix).ReadCredential(proxy.userName, proxy.password);
    return true;
}

bool SessionHost::TakeLock(const std::string& userName) {
    const std::string folder = folders_.AccountFolder(userName);
    const uint64_t deadline = platform::MonotonicMillis() + kOwnSessionEndingMs;
    // Retries every 20 ms only while the holder is this program in this very process, such as a
    // session that log out has ended. Another holder, a cancel or passing the 30 s deadline
    // returns false at once.
    while (!lock_.TryLock(folder, kProgramName)) {
        // The session of this program's previous window (log out) may still be ending.
        const AccountLock::Holder& holder = lock_.OtherHolder();
        const bool ours = holder.program == kProgramName && holder.pid == QCoreApplication::applicationPid();
        if (!ours || cancelled_.load() || platform::MonotonicMillis() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

SessionHost::Outcome SessionHost::Login(AccountRecord account, const Progress& progress) {
    cancelled_.store(false);
    Outcome outcome;
    // A new login to the same account keeps its lock. A different account first releases the old
    // lock. If taking the new one fails, lockedAccount_ stays empty, so the next Login tries
    // again.
    if (lockedAccount_ != account.userName) {
        lock_.Unlock();
        lockedAccount_.clear();
        if (!TakeLock(account.userName)) {
            outcome.kind = Outcome::Kind::Locked;
            outcome.holder = lock_.OtherHolder();
            return outcome;
        }
        lockedAccount_ = account.userName;
    }
    ReadProxy(account);
    // Read at every login, as the command line reads it for every command.
    ProgramSettings settings(folders_);
    settings.Load();
    session_->Archiver().SetCompressionLevel(settings.GetCompressionLevel());
    if (session_->Login(account) != 0) {
        outcome.kind = Outcome::Kind::UnusableAccount;
        return outcome;
    }
    POP3& pop3 = session_->MailboxDrive().GetPop3();
    // The progress callback is set only for the listing and cleared right after it, so later POP3
    // work never calls into a finished login's progress.
    pop3.SetProgressCallback(progress);
    TreeStore& tree = session_->MailboxTree();
    ContainerInfo folder;
    tree.GetContainerInfo(session_->AccountFolderPath(), folder);
    tree.ForgetChildren(folder);
    const TreeStore::ChildCounts counts =
        cancelled_.load() ? TreeStore::ChildCounts{E_MAIL_REFRESH_CANCELLED, 0, 0} : tree.GetChildCounts(folder, false);
    pop3.SetProgressCallback({});
    // Checked again after the listing, so a cancel during it comes to Cancelled even when the
    // counts succeeded.
    if (cancelled_.load()) {
        outcome.kind = Outcome::Kind::Cancelled;
        outcome.result = E_MAIL_REFRESH_CANCELLED;
        return outcome;
    }
    outcome.result = counts.result;
    if (Failed(counts.result)) {
        // Cancel() on POP3 can also make the listing itself report cancelled. Other failures carry
        // the server's fingerprint and the connection failure for the caller to explain.
        outcome.kind = counts.result == E_MAIL_REFRESH_CANCELLED ? Outcome::Kind::Cancelled : Outcome::Kind::Failed;
        outcome.fingerprint = pop3.PeerFingerprint();
        outcome.failure = pop3.LastFailure();
        return outcome;
    }
    outcome.kind = Outcome::Kind::Listed;
    outcome.files = counts.items;
    return outcome;
}

void SessionHost::CancelLogin() {
    cancelled_.store(true);
    if (session_) session_->MailboxDrive().GetPop3().Cancel();
}

bool SessionHost::TransfersUnfinished() {
    return session_->Jobs().HasUnfinishedFamilies();
}

bool SessionHost::HasMails() {
    return session_->MailboxDrive().GetPop3().HasMails();
}

void SessionHost::StopTransfers() {
    // Waits without a time limit for the jobs to stop. The working folder is emptied only while
    // the session is logged in.
    session_->Jobs().Stop(1, platform::kInfinite);
    if (session_->IsLoggedIn()) session_->LocalDrive().EmptyWorkingFolder();
}

}  // namespace harbolinth
