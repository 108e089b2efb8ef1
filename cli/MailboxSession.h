#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session/AccountLock.h"
#include "app/session/ConnectionFailureText.h"
#include "config/AccountRecord.h"
#include "store/ContainerInfo.h"
#include "store/ItemInfo.h"
#include "store/ResultCodes.h"

namespace harbolinth {

class Console;
class JobFamily;
class JobManager;
class PasswordSource;
class ProgressPrinter;
class Session;

// The login of the mailbox commands: the chosen account with its password, the proxy
// settings with theirs, the program's session (drives, trees, job manager) logged in to
// that account, and the listing of the account's folder. Failures are told to the user
// here, the way the login tells them: wrong password, network, and an untrusted server
// certificate with its fingerprint and the command that trusts it.
class MailboxSession {
public:
    MailboxSession(Console& console, PasswordSource& passwords);
    ~MailboxSession();
    MailboxSession(const MailboxSession&) = delete;
    MailboxSession& operator=(const MailboxSession&) = delete;

    // Chooses the account (accountChoice, or the only one there is) and logs in; nothing
    // reaches the mailbox yet. An ExitStatus: done, failed, or usage when several accounts
    // leave the choice open.
    int Open(const std::string& accountChoice);

    // The stored files of the account's folder, listed afresh from the mailbox.
    bool List(std::vector<ItemInfo>& items);

    // What becomes of a family that stopped because its destination is taken.
    enum class NameClashAnswer { Fail, Overwrite, Withdraw };
    using NameClashHandler = std::function<NameClashAnswer(JobFamily& family)>;

    // Hands the families to the job manager, which runs them one after the other, and waits
    // for all of them. Completed families are removed again. Returns how many failed. With
    // onNameClash, a family stopped on a taken destination is asked about (on this thread):
    // Overwrite resumes it replacing that destination, Withdraw cancels it (what it fetched
    // is removed), Fail leaves it failed.
    int RunFamilies(std::vector<std::unique_ptr<JobFamily>> families, ProgressPrinter& printer,
                    const NameClashHandler& onNameClash = {});

    // Tells the user why a mailbox step failed; fingerprint is the certificate the failed
    // connection saw.
    void ExplainFailure(HRESULT result, const std::string& fingerprint);
    // Names the server of a failed login and the cause; with no STLS/STARTTLS there, the
    // commands that choose SSL or allow the login in the clear. Nothing without a cause.
    void ExplainConnection(const ConnectionFailure& failure, ConnectionFailureText::Server server);

    Session& GetSession() { return *session_; }
    const AccountRecord& Account() const { return account_; }
    ContainerInfo AccountFolder();
    // The account's block size in bytes, as file jobs count it.
    uint32_t BlockBytes() const;

private:
    int ChooseAccount(const std::string& accountChoice);
    void AnswerNameClash(JobManager& jobs, ProgressPrinter& printer, int32_t id,
                         const NameClashHandler& onNameClash);
    bool ReadProxy();

    Console& console_;
    PasswordSource& passwords_;
    AccountRecord account_;
    AccountLock lock_;
    std::unique_ptr<Session> session_;
};

}  // namespace harbolinth
