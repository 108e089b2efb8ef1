#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/transfers/core/DeclinedPasswords.h"
#include "app/transfers/core/FamilySnapshot.h"
#include "app/transfers/core/TransferStatus.h"
#include "transfer/StepClock.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;

namespace harbolinth {

class FamilyCommands;
class JobEventBridge;
class Prompter;
class Session;

// The transfer list: one row per transfer family of this login, with its direction, name,
// status, progress (speed and time left while it runs, the time it took once done) and
// both locations, and the commands on families (start, pause, start all, pause all,
// delete, clear completed, open). It listens to the session's job manager by itself, so it
// works on its own or inside the main window, which connects to mailboxChanged and
// localFolderChanged to refresh its panes.
//
// The window thread never waits here: job events arrive as snapshots posted by the
// listener, and every command that acts on the job manager runs on a worker thread. Name
// clashes ask through the prompter, one question at a time; missing files and size limits
// are told in notices that close themselves.
class CProgressDlg : public QWidget {
    Q_OBJECT
public:
    enum Column {
        kActionColumn,
        kNameColumn,
        kStateColumn,
        kProgressColumn,
        kMailboxColumn,
        kLocalColumn,
        kColumnCount
    };

    // The session must be logged in while families run; its job manager outlives this list.
    CProgressDlg(Session& session, Prompter& prompter, QWidget* parent = nullptr);
    ~CProgressDlg() override;

    // The prompt to give the session for encrypted downloads: asks `ask` and shows a
    // download whose password was not given as failed.
    PasswordPrompt WatchPasswordPrompt(PasswordPrompt ask);
    // How files and folders are opened (tests watch instead of opening).
    void SetOpener(std::function<void(const QUrl&)> opener);

    QTreeWidget& List() const { return *list_; }
    QTreeWidgetItem* RowOf(int32_t familyId) const;
    // The status and the progress text ("42", "100", "CalcSize") a row shows; None and
    // empty for no row.
    TransferStatus StatusOf(int32_t familyId) const;
    QString ProgressOf(int32_t familyId) const;

    void StartSelected();
    void PauseSelected();
    void StartAll();
    void PauseAll();
    void DeleteSelected();
    void ClearCompleted();
    // Opens the completed download of the first selected row: a folder or an ordinary
    // file with its program; anything that could run is shown in its folder instead.
    void OpenSelected();
    // Opens the folder that holds the local side of the first selected row.
    void OpenSelectedFolder();
    // Runs `done` on the window thread once the commands given so far have been carried out.
    void AfterCommands(std::function<void()> done);

    QAction& StartAction() const { return *start_; }
    QAction& PauseAction() const { return *pause_; }
    QAction& StartAllAction() const { return *startAll_; }
    QAction& PauseAllAction() const { return *pauseAll_; }
    QAction& DeleteAction() const { return *delete_; }
    QAction& ClearAction() const { return *clear_; }
    QAction& OpenAction() const { return *open_; }

    // One job event on the window thread (the bridge's posts arrive here).
    void Apply(const FamilySnapshot& snapshot);

signals:
    // Uploads finished: the mailbox pane lists anew and looks for the files (mailbox paths).
    // Finishes within a second make one.
    void mailboxChanged(const QStringList& uploadedFiles);
    // A download finished into this folder (a store path of the local tree).
    void localFolderChanged(const QString& storeFolderPath);

private:
    struct Row {
        FamilySnapshot last;
        QTreeWidgetItem* item = nullptr;
        StepClock clock;
        StepClock::Figures figures;
        bool ended = false;  // its first completion was seen
        std::optional<HRESULT> declined;
        bool isFolder = false;
    };

    void Drain();
    Row& AddRow(const FamilySnapshot& snapshot);
    void UpdateRow(Row& row);
    void OnJobEvent(const FamilySnapshot& snapshot);
    void AskOverwrite(const FamilySnapshot& snapshot);
    void NoticeMissing(const FamilySnapshot& snapshot);
    void NoticeSizeLimit(const FamilySnapshot& snapshot);
    void Notice(const QString& text, const QString& title);
    void ShowMenu(const QPoint& at);
    void UpdateActions();
    void OpenLocal(const QString& path);

    std::vector<int32_t> SelectedIds() const;
    std::vector<int32_t> AllIds() const;
    const Row* RowData(int32_t familyId) const;
    TransferStatus ShownStatus(const Row& row) const;
    QString LocalPath(const FamilySnapshot& snapshot) const;
    QString LocalPathOf(const std::u16string& storePath) const;
    QString MailboxLocation(const FamilySnapshot& snapshot) const;
    QString ProgressDisplay(const Row& row, const std::string& progress) const;

    Session& session_;
    Prompter& prompter_;
    QTreeWidget* list_;
    QMenu* menu_;
    QAction* start_;
    QAction* pause_;
    QAction* startAll_;
    QAction* pauseAll_;
    QAction* delete_;
    QAction* clear_;
    QAction* open_;
    QAction* openFolder_;
    QTimer mailboxRefresh_;
    QStringList uploadedFiles_;  // since the refresh timer started
    std::map<int32_t, Row> rows_;
    std::deque<FamilySnapshot> pending_;
    DeclinedPasswords declined_;
    bool promptOpen_ = false;
    // Families that an answer for all has decided for: a clash of theirs that raced with
    // that answer is answered the same way, not asked again.
    std::map<int32_t, int32_t> standing_;
    std::function<void(const QUrl&)> opener_;
    // The commands wait on the bridge: they go first.
    std::unique_ptr<JobEventBridge> bridge_;
    std::unique_ptr<FamilyCommands> commands_;
};

}  // namespace harbolinth
