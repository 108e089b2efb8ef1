#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/AccountRecord.h"
#include "config/SettingsFolders.h"
#include "store/ResultCodes.h"
#include "store/local/LocalTransferSettings.h"

namespace harbolinth {

class ArchiverDriver;
class BinaryFileJobStore;
class HarbolinthStoreRemote;
class JobManager;
class ShellFolderTreeStoreRemote;
class TreeStore;

// The long-lived objects of a running program and the login that configures them for an
// account; the window layer and the command line both stand on it. Made in the order
// the program needs them: the archiver is looked for, then the job store, the job manager,
// the two drives and a tree over each. The job manager's thread is not started here.
class Session {
public:
    struct Options {
        std::string archiverProgram;  // a setting may name 7-Zip; empty: look on PATH
        std::string jobPassphrase;    // keys the password field of the job files
        bool showHiddenFiles = false;
    };

    Session(SettingsFolders folders, Options options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Whether 7-Zip was found when the session was made (the window layer then tells the
    // user that it must be installed; everything but packing still works).
    bool ArchiverFound() const { return archiverFound_; }

    // Lists the root of each tree once, so the panes open on something.
    void WarmUp(bool pump);

    // Configures every layer for the account: its folder under the mailbox tree's root, its
    // data folder with "FileList.xml", the archiver's flag, both drives, the job store's
    // folder, the certificate the account trusts. Families an earlier run left in the job
    // store are removed, not resumed. The account's password stays in memory. Returns the
    // mailbox drive's answer to the account (0, or -1 for an account it cannot use); the
    // mailbox itself is contacted only by the first listing.
    int32_t Login(const AccountRecord& account);
    bool IsLoggedIn() const { return loggedIn_; }
    const AccountRecord& Account() const { return account_; }
    // The account's folder in the mailbox tree: "/" + address + "/".
    std::u16string AccountFolderPath() const;

    // How encrypted downloads ask for their password (called on a pool thread).
    void SetPasswordPrompt(PasswordPrompt prompt);
    // A server certificate the user trusts although it does not verify; Login sets the
    // account's own (AccountRecord::trustedFingerprint).
    void SetTrustedFingerprint(const std::string& fingerprint);

    TreeStore& MailboxTree() { return *mailboxTree_; }
    TreeStore& LocalTree() { return *localTree_; }
    HarbolinthStoreRemote& MailboxDrive() { return *mailboxDrive_; }
    ShellFolderTreeStoreRemote& LocalDrive() { return *localDrive_; }
    JobManager& Jobs() { return *jobManager_; }
    BinaryFileJobStore& JobFiles() { return *jobStore_; }
    ArchiverDriver& Archiver() { return *archiver_; }
    const SettingsFolders& Folders() const { return folders_; }

private:
    SettingsFolders folders_;
    AccountRecord account_;
    bool loggedIn_ = false;
    bool archiverFound_ = false;
    std::unique_ptr<ArchiverDriver> archiver_;
    std::unique_ptr<BinaryFileJobStore> jobStore_;
    std::unique_ptr<JobManager> jobManager_;
    // Owned by their trees; the trees go before the job manager's families could use them.
    HarbolinthStoreRemote* mailboxDrive_ = nullptr;
    ShellFolderTreeStoreRemote* localDrive_ = nullptr;
    std::unique_ptr<TreeStore> mailboxTree_;
    std::unique_ptr<TreeStore> localTree_;
};

}  // namespace harbolinth
