#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <map>

#include <optional>
#include <string>
#include <vector>

#include "app/netdrive/MailboxRow.h"
#include "app/netdrive/MailboxRowReader.h"
#include "store/ContainerInfo.h"

class QAction;
class QComboBox;
class QMenu;
class QTableView;
class QToolButton;

namespace harbolinth {

class MailboxListModel;
class Prompter;
class Session;
class TransferCommands;

// The mailbox pane: a toolbar (向上, 下载, 删除, 刷新, 账号, with "其他>>" for the buttons a
// narrow pane cannot show), the path box and the list of the folder on show, read from the
// session's mailbox tree. Every call that can reach the mailbox runs on the worker of its
// TransferCommands and comes back to the window thread; the window thread never touches
// the tree. Local files dropped on it are uploaded; its rows drag out as
// MailboxDragData (the local pane's drop downloads them).
class CNetDriveDlg : public QWidget {
    Q_OBJECT
public:
    CNetDriveDlg(Session& session, Prompter& prompter, QWidget* parent = nullptr);
    ~CNetDriveDlg() override;

    TransferCommands& Commands() { return *commands_; }

    // Shows the folder at path as the tree has it (lists it when it has not been listed).
    void ShowFolder(const std::u16string& path);
    // Asks the mailbox again for the folder on show; nothing at the root "/". The view
    // stays as it was when that fails.
    void Refresh();
    // Lists anew, and again after growing pauses while any of these files (mailbox paths)
    // in the folder on show is not yet complete: a mail just sent can take a while to
    // reach the mailbox.
    void RefreshUntilListed(const QStringList& files);
    // After a login: the account's folder, as the login listed it.
    void ShowAccountFolder();
    void Up();
    void Download();
    // A drop of this pane's rows (MailboxDragData::kRowsMimeType) on the local folder
    // localFolder, a file-system path (UTF-8).
    void DownloadDroppedRows(const QByteArray& rowsData, const std::string& localFolder);
    void Delete();

    const ContainerInfo& CurrentFolder() const { return current_; }
    bool Busy() const { return listing_; }
    bool DownloadState() const { return downloadState_; }
    bool DeleteState() const { return deleteState_; }
    bool UploadHereState() const { return uploadHereState_; }
    std::vector<MailboxRowRef> SelectedRows() const;
    // The mailbox paths of the selected folders and complete files that have been read.
    std::vector<std::u16string> SelectedPaths() const;

    QTableView* List() const { return list_; }
    QComboBox* PathBox() const { return pathBox_; }
    MailboxListModel* Model() const { return model_; }
    QToolButton* MoreButton() const { return moreButton_; }
    // The overflow menu as it would open now.
    std::vector<QAction*> OverflowActions() const;
    // The list's context menu, its items' states set.
    QMenu* ContextMenu();
    QAction* UpAction() const { return upAction_; }
    QAction* DownloadAction() const { return downloadAction_; }
    QAction* DeleteAction() const { return deleteAction_; }
    QAction* RefreshAction() const { return refreshAction_; }

signals:
    // A listing succeeded (the main window shows the user name in the banner).
    void listed();
    // A listing ended, listed or not (tests wait for it).
    void listingFinished(bool ok);
    // The download state (the local pane accepts drops while it is set).
    void downloadStateChanged(bool allowed);
    // Whether the folder on show takes uploads (the local pane's commands follow it).
    void uploadHereStateChanged(bool allowed);
    void accountRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildToolbar();
    void BuildList();
    void Navigate(const std::u16string& path, bool relist, std::optional<int> sortOrder = {});
    void Listed(const MailboxRowReader::Listing& listing, const std::u16string& path);
    // After a listing of the folder: forgets the awaited files it was checked for but for
    // the missing ones, and asks again later while any is left.
    void KeepAwaiting(bool listed, const std::vector<std::u16string>& checked,
                      const std::vector<std::u16string>& missing);
    void RebuildPathBox(const MailboxRowReader::Listing& listing);
    void UpdateCommandStates();
    void LayoutToolbar();
    void ShowOverflow();
    void OnDoubleClick(const QModelIndex& index);
    void OnColumnClicked(int column);
    void ClearSortMark();
    void GoToParent();
    // Accepts a drag of local files as a copy, or refuses it; true when accepted.
    bool AcceptCopy(QDropEvent* event) const;
    void RequestRows(int generation, int first, int count);

    Session& session_;
    TransferCommands* commands_ = nullptr;
    MailboxListModel* model_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QComboBox* pathBox_ = nullptr;
    QTableView* list_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    QToolButton* moreButton_ = nullptr;
    std::vector<QToolButton*> buttons_;  // up, download, delete, refresh, account
    QAction* upAction_ = nullptr;
    QAction* downloadAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* refreshAction_ = nullptr;
    QAction* accountAction_ = nullptr;

    ContainerInfo current_;
    bool listing_ = false;
    // A navigation asked for while a listing runs: the last one wins.
    std::optional<std::pair<std::u16string, bool>> queued_;
    int sortColumn_ = 0;
    bool sortDescending_ = false;
    bool downloadState_ = false;
    bool deleteState_ = false;
    bool uploadHereState_ = true;
    bool updatingPathBox_ = false;
    // Uploaded files not yet seen complete, with the monotonic time (ms) they are given up.
    std::map<std::u16string, uint64_t> awaited_;
    QTimer awaitTimer_;
};

}  // namespace harbolinth
