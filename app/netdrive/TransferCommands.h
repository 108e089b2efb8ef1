#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/netdrive/MailboxRow.h"
#include "app/workers/SerialWorker.h"
#include "store/ContainerInfo.h"
#include "store/ItemInfo.h"
#include "transfer/JobFamily.h"

namespace harbolinth {

class JobFamily;
class Prompter;
class Session;

// The main window's transfer commands: selections become job families through the job
// manager, the way harbolinth-cli makes them. The questions (passwords, recipients,
// confirmations, notices) are asked on the window thread through the Prompter; everything
// that reads the mailbox tree, the disk or the job manager runs on the worker, which the
// mailbox pane shares so that its listings and these checks never overlap.
//
// Entry points for the panes: Upload, SendToFriends (local paths), Drop (local paths
// dropped on the mailbox pane), Download (mailbox paths or rows into a local folder) and
// Delete (rows of the mailbox pane). Each ends with commandFinished.
class TransferCommands : public QObject {
    Q_OBJECT
public:
    // The dialogs are owned by owner (may be null).
    TransferCommands(Session& session, Prompter& prompter, QWidget* owner);
    ~TransferCommands() override;

    SerialWorker& Worker() { return *worker_; }
    Session& GetSession() { return session_; }
    Prompter& GetPrompter() { return prompter_; }

    // Where the download command puts files: the local pane's folder as a file-system path
    // (UTF-8). The main window sets it; without it the download command does nothing.
    void SetLocalFolderSource(std::function<std::string()> source) { localFolder_ = std::move(source); }
    std::string LocalFolder() const { return localFolder_ ? localFolder_() : std::string(); }

    // Local files and folders (UTF-8 file-system paths) into the account's mailbox folder.
    // A folder travels as one packed item. Encrypted: a password is asked for each.
    void Upload(const std::vector<std::string>& localPaths, bool encrypted);
    // The same, mailed to the addresses the recipients dialog gives, folders included.
    void SendToFriends(const std::vector<std::string>& localPaths, bool encrypted);
    // A drop of local files: every path is checked first; what cannot go is named, the
    // rest goes.
    void Drop(const std::vector<std::string>& localPaths);
    // Stored files (and folders, by paths ending in "/") into localFolder, a file-system
    // path (UTF-8); an own complete copy is chosen before another sender's.
    void Download(const std::vector<std::u16string>& mailboxPaths, const std::string& localFolder);
    void Download(const std::vector<MailboxRowRef>& rows, const ContainerInfo& mailboxFolder,
                  const std::string& localFolder);
    // Deletes the rows after asking.
    void Delete(const std::vector<MailboxRowRef>& rows, const ContainerInfo& mailboxFolder);

    // The account's block size in bytes, as file jobs count it.
    uint32_t BlockBytes() const;

signals:
    // Families handed to the job manager and started.
    void familiesStarted(QList<int> ids);
    // Files went from the mailbox (the pane shows its folder again).
    void mailboxChanged();
    // A command has done all it will do.
    void commandFinished();

private:
    enum class UploadKind { Upload, Send, Drop };
    struct Candidate;
    struct Batch;
    // A family ready to go, and what the user is told when an equal one exists.
    struct Prepared {
        std::unique_ptr<JobFamily> family;
        QString duplicateNotice;
    };
    using Chosen = std::shared_ptr<std::vector<std::unique_ptr<ObjectInfo>>>;

    void StartUpload(UploadKind kind, const std::vector<std::string>& localPaths, bool encrypted,
                     std::vector<std::string> recipients);
    // Worker: checks every path against the disk and the mailbox.
    void Check(const std::shared_ptr<Batch>& batch);
    // Window thread: tells what cannot go, asks about leftovers and passwords.
    void Ask(const std::shared_ptr<Batch>& batch);
    // Worker: deletes leftovers, makes and starts the families.
    void Start(const std::shared_ptr<Batch>& batch);
    // Worker: hands families over; their duplicates are told on the window thread.
    void HandOver(std::vector<Prepared> families);
    Prepared MakeDownload(const ObjectInfo& source, const ContainerInfo& localFolder,
                          const std::string& localPath);
    // Window thread: asks, then deletes on the worker.
    void ConfirmDelete(const Chosen& chosen);
    void DownloadResolved(std::vector<std::unique_ptr<ObjectInfo>> sources, const std::string& localFolder);
    // Posts to the window thread.
    void Back(std::function<void()> onWindowThread);
    void Finish();

    Session& session_;
    Prompter& prompter_;
    QPointer<QWidget> owner_;
    std::function<std::string()> localFolder_;
    std::unique_ptr<SerialWorker> worker_;
};

}  // namespace harbolinth
