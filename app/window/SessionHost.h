#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/session/AccountLock.h"
#include "config/AccountRecord.h"
#include "config/SettingsFolders.h"
#include "mail/net/ConnectionFailure.h"
#include "store/ResultCodes.h"

namespace harbolinth {

class Session;

// The window program's Session with the lock of the account it is logged in to. Everything
// here that waits (7-Zip's search, the keyring, the mailbox, stopping transfers) is called on
// a worker; the window thread only asks the quick questions marked so. The lock goes last,
// after the transfers that used the account have stopped.
class SessionHost {
public:
    // What a login came to.
    struct Outcome {
        enum class Kind { Listed, Locked, UnusableAccount, Failed, Cancelled };
        Kind kind = Kind::Failed;
        HRESULT result = S_OK;
        std::string fingerprint;      // the certificate the mailbox's server showed
        ConnectionFailure failure;    // why the POP3 login did not get through
        AccountLock::Holder holder;   // who has the account, for Locked
        int32_t files = 0;            // stored files listed
    };
    // Mails whose headers came, of those to fetch (on the worker).
    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    // Worker: makes the session (looks for 7-Zip, reads the settings) and starts its job
    // manager's thread.
    explicit SessionHost(SettingsFolders folders);
    // Worker: stops the transfers, then lets go of the account.
    ~SessionHost();
    SessionHost(const SessionHost&) = delete;
    SessionHost& operator=(const SessionHost&) = delete;

    Session& GetSession() { return *session_; }
    bool ArchiverFound() const { return archiverFound_; }

    // Worker: takes the account's lock (letting go of another account's), configures every
    // layer for the account with the proxy of "Proxy.xml" and lists the account's folder.
    Outcome Login(AccountRecord account, const Progress& progress);

    // Any thread: ends a login's listing at once; the login then comes to Cancelled.
    void CancelLogin();

    // Window thread: whether transfers are unfinished (running, waiting or stopped).
    bool TransfersUnfinished();
    // Window thread: whether the mailbox's index holds mails (log out is offered then).
    bool HasMails();

    // Worker: stops every transfer and empties the account's working folder.
    void StopTransfers();

private:
    bool ReadProxy(AccountRecord& account) const;
    bool TakeLock(const std::string& userName);

    SettingsFolders folders_;
    AccountLock lock_;
    std::string lockedAccount_;
    std::unique_ptr<Session> session_;
    bool archiverFound_ = false;
    std::atomic<bool> cancelled_{false};
};

}  // namespace harbolinth
