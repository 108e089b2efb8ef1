#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/localdrive/LocalRow.h"
#include "store/ContainerInfo.h"

class QAction;
class QComboBox;
class QMenu;
class QMimeData;
class QToolButton;
class QTreeView;

namespace harbolinth {

class LocalListModel;
class LocalNameDelegate;
class SerialWorker;
class Prompter;
class Session;
class ShellFolderTreeStoreRemote;
class TreeStore;

// The MIME type of mailbox paths dragged from the mailbox pane: one path per line, UTF-8.
inline constexpr char kMailboxUriListMime[] = "application/x-harbolinth-uri-list";
// Or, for a selection the mailbox pane has not read in full, rows of its folder, which
// only the mailbox pane can resolve.
inline constexpr char kMailboxRowsMime[] = "application/x-harbolinth-mailbox-rows";

// The local pane: a toolbar, a path box from "桌面" down, and the list of the local folder
// on show, read from the local tree. Creating, renaming, deleting and opening happen here;
// uploads and downloads are handed to the main window as signals.
//
// Everything that reads the disk or waits for the tree runs on the pane's own worker and
// posts back, so the window thread never waits on a slow disk or a big folder: the list
// shows the rows it has and fills in the others as they arrive. The tree must outlive the
// pane, whose destructor waits for the worker's running task.
class CLocalDriveDlg : public QWidget {
    Q_OBJECT
public:
    enum class Command {
        kUp,
        kUpload,
        kEncryptedUpload,
        kSendToFriends,
        kEncryptedSendToFriends,
        kOpen,
        kDelete,
        kRename,
        kNewFolder,
        kRefresh,
    };

    // A folder's listing as the worker reads it for the window thread.
    struct PathEntry {
        ContainerInfo info;
        int indent = 0;
    };
    struct Listing;

    // Opens a file or a web address with the desktop's default application; false when
    // nothing could open it. Tests put one in that only records.
    using Opener = std::function<bool(const QUrl& url)>;

    CLocalDriveDlg(TreeStore& localTree, Prompter& prompter, QWidget* parent = nullptr);
    CLocalDriveDlg(Session& session, Prompter& prompter, QWidget* parent = nullptr);
    ~CLocalDriveDlg() override;

    // Asked whenever the commands are judged: whether the mailbox side can take uploads
    // now (its folder on show is an ordinary one or its root). Yes when not set.
    void SetUploadTargetQuery(std::function<bool()> query);
    void SetOpener(Opener opener);
    // Whether mailbox items dropped here become downloads (the mailbox pane's download
    // state). Allowed when not set.
    void SetDropAllowed(bool allowed);

    const ContainerInfo& CurrentContainer() const { return current_; }
    // The folder on show on disk; empty for the computer node.
    QString CurrentFileSystemPath() const;
    QString FileSystemPath(const std::u16string& storePath) const;

    // True while work the pane started has not come back yet.
    bool IsBusy() const { return busy_ > 0; }
    bool IsCreatingFolder() const { return creatingFolder_; }
    int SortOrder() const { return sortOrder_; }

    QTreeView* List() const { return list_; }
    QComboBox* PathBox() const { return pathBox_; }
    LocalListModel* Model() const { return model_; }
    QAction* Action(Command command) const;
    QToolButton* ToolButton(Command command) const;
    QToolButton* MoreButton() const { return moreButton_; }
    QMenu* ContextMenu() const { return contextMenu_; }
    // The entries the "其他>>" menu would hold now, in its order.
    QList<QAction*> OverflowActions() const;

public slots:
    // Judges every command again (the main window calls it when the mailbox side changes).
    void UpdateCommands();
    void Up();
    void Refresh();
    void Open();
    void NewFolder();
    void Rename();
    void Delete();
    // Lists a folder of the local tree; the list keeps what it shows until the listing
    // arrives, and stays when it fails.
    void NavigateTo(const ContainerInfo& folder);
    // Sorts by a column as a header click does (the second click on it turns the order).
    void SortByColumn(int column);

signals:
    // The selected folders and whole files, as paths of the local tree (a folder's ends
    // with "/"), to upload to the mailbox or to send to friends.
    void uploadRequested(const QStringList& localPaths, bool encrypted);
    void sendToFriendsRequested(const QStringList& localPaths, bool encrypted);
    // Mailbox items dropped here: their mailbox paths and the local tree's path of the
    // folder on show, which they are to be downloaded into.
    void downloadRequested(const QStringList& mailboxPaths, const QString& localFolder);
    // The same for a drop of the mailbox pane's rows (kMailboxRowsMime's bytes).
    void mailboxRowsDropped(const QByteArray& rows, const QString& localFolder);
    // A listing arrived and is on show.
    void navigated();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:

    void BuildToolbar();
    void BuildList();
    void BuildActions();
    void LayoutToolbar();
    void ShowMoreMenu();

    // Runs work on the worker and done with its result on the window thread, unless the
    // pane has gone meanwhile.
    template <class Result>
    void RunOnWorker(std::function<Result()> work, std::function<void(Result)> done);

    void Navigate(const ContainerInfo& folder, bool forget, const QString& focusName = {});
    void ShowListing(int generation, Listing listing);
    void RebuildPathBox(const std::vector<PathEntry>& entries, int selected);
    void ClearSortMark();
    void RequestRows(int generation, int first, int count);
    void UpdateVisibleRows();

    std::vector<int> SelectedRows() const;
    void ReadSelected(std::function<void(std::vector<LocalRow>)> done);
    bool IsModifiable() const;
    void RequestUpload(bool encrypted, bool toFriends);
    void OpenRow(const LocalRow& row);
    void GoToParentOrBeep();

    void BeginEdit(int row);
    void OnEditCommitted(int row, const QString& text);
    void OnEditorClosed();
    void EndEdit(int row, const QString& typed);
    void RestartEdit(int row, const QString& text);
    void FinishEdit(bool creating, const QString& focusName, bool forget);
    void ApplyEdit(int row, const QString& name, std::shared_ptr<const ObjectInfo> original);

    QMimeData* DragData(const std::vector<int>& rows) const;
    bool CanTakeDrop(const QMimeData* data) const;
    bool TakeDrop(const QMimeData* data);

    TreeStore& tree_;
    Prompter& prompter_;
    ShellFolderTreeStoreRemote* drive_ = nullptr;

    ContainerInfo current_;
    int generation_ = 0;
    int sortOrder_ = 1;
    int sortColumn_ = 0;
    bool sortAscending_ = true;
    bool creatingFolder_ = false;
    bool listingPending_ = false;
    bool closing_ = false;
    bool dropAllowed_ = true;
    int busy_ = 0;
    std::vector<PathEntry> pathEntries_;

    // What the worker may skip: rows of an older listing, or far from what is on screen.
    struct View {
        std::atomic<int> generation{0};
        std::atomic<int> firstVisible{0};
        std::atomic<int> lastVisible{0};
    };
    std::shared_ptr<View> view_ = std::make_shared<View>();

    // The edit in progress: committed by the delegate, handled when its editor closes.
    bool editCommitted_ = false;
    int editRow_ = -1;
    QString editText_;

    std::function<bool()> uploadTargetQuery_;
    Opener opener_;

    QWidget* toolbar_ = nullptr;
    std::vector<std::pair<Command, QToolButton*>> buttons_;
    QToolButton* moreButton_ = nullptr;
    QComboBox* pathBox_ = nullptr;
    QTreeView* list_ = nullptr;
    LocalListModel* model_ = nullptr;
    LocalNameDelegate* delegate_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    QMenu* moreMenu_ = nullptr;
    std::vector<std::pair<Command, QAction*>> actions_;

    // Last member: it goes first, and its running task may still use the tree.
    std::unique_ptr<SerialWorker> worker_;
};

}  // namespace harbolinth
