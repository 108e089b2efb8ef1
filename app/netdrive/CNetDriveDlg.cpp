/*
 * Shows one folder of the mailbox tree as a lazily filled table, with a toolbar that folds into a
 * menu when narrow, a folder path box, column sorting, and drops of local files to upload. All
 * tree work is posted to the worker of commands_, and its results come back to the window thread
 * through SerialWorker::PostBack. Navigate allows one listing at a time and keeps one request
 * waiting, which Listed starts once the running listing ends. The model asks for rows through
 * RequestRows, and files just uploaded are looked for by repeated refreshes driven by awaited_ and
 * awaitTimer_. current_ is the folder on show, and every command reads it.
 */
#include "app/netdrive/CNetDriveDlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/dialogs/Prompter.h"
#include "app/dialogs/StringTable.h"
#include "app/netdrive/MailboxDragData.h"
#include "app/netdrive/MailboxListModel.h"
#include "app/netdrive/TransferCommands.h"
#include "app/session/Session.h"
#include "mail/pop3/POP3.h"
#include "mailstore/HarbolinthStoreRemote.h"
#include "platform/Clock.h"
#include "store/SortOrder.h"
#include "store/TreeStore.h"

namespace harbolinth {

namespace {

// The order codes of a column click: [column][descending].
constexpr int32_t kColumnOrders[4][2] = {
    {kSortTitle, kSortTitleDesc},
    {kSortSize, kSortSizeDesc},
    {kSortFileType, kSortFileTypeDesc},
    {kSortModifyTime, kSortModifyTimeDesc},
};

// Least widths of the columns; a column is widened to what its longest usual text needs in
// the font on show, so that dates and sizes are never cut.
constexpr int kColumnWidths[4] = {220, 80, 110, 100};
// Where "其他>>" stands from the pane's right edge.
constexpr int kMoreButtonOffset = 70;
// Buttons are centred vertically within this height: a 24-pixel button sits at y = 3.
constexpr int kToolbarHeight = 30;
// A path box entry with indent 2 is led by 6 spaces.
constexpr int kIndentSpaces = 3;
// How long an uploaded file is looked for after its upload, and the pauses between the
// listings that look (doubling from the first).
constexpr uint64_t kAwaitUploadMs = 120'000;
// With the doubling capped at kLongestAwaitPauseMs, the pauses run 1, 2, 4, 8, 10, 10 and so on,
// in seconds.
constexpr int kFirstAwaitPauseMs = 1000;
constexpr int kLongestAwaitPauseMs = 10'000;

}  // namespace

CNetDriveDlg::CNetDriveDlg(Session& session, Prompter& prompter, QWidget* parent)
    : QWidget(parent), session_(session) {
    // commands_ is built first, because RequestRows, which is given to the model, posts through
    // its worker.
    commands_ = new TransferCommands(session, prompter, this);
    model_ = new MailboxListModel(
        [this](int generation, int first, int count) { RequestRows(generation, first, count); }, this);
    BuildToolbar();
    BuildList();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(toolbar_);
    layout->addWidget(pathBox_);
    layout->addWidget(list_, 1);
    setAcceptDrops(true);

    // After a transfer changes the mailbox, the folder on show is listed again with relist off,
    // unlike Refresh.
    connect(commands_, &TransferCommands::mailboxChanged, this,
            [this] { Navigate(current_.path, false); });
    connect(model_, &MailboxListModel::rowsArrived, this, &CNetDriveDlg::UpdateCommandStates);
    awaitTimer_.setSingleShot(true);
    awaitTimer_.setInterval(kFirstAwaitPauseMs);
    // Each timeout doubles the next pause before refreshing; RefreshUntilListed sets it back to
    // the first pause.
    connect(&awaitTimer_, &QTimer::timeout, this, [this] {
        awaitTimer_.setInterval(std::min(awaitTimer_.interval() * 2, kLongestAwaitPauseMs));
        Refresh();
    });
    UpdateCommandStates();
    // The tree's root, as the pane opens on it before any login: that listing finds
    // nothing and the pane keeps its fresh (empty-path) folder.
    ClearSortMark();
    Navigate(u"/", false, kSortTitle);
}

CNetDriveDlg::~CNetDriveDlg() {
    // A listing on its way would keep the worker until the server answers.
    if (listing_) session_.MailboxDrive().GetPop3().Cancel();
}

void CNetDriveDlg::BuildToolbar() {
    toolbar_ = new QWidget(this);
    toolbar_->setFixedHeight(kToolbarHeight);
    QStyle* style = QApplication::style();
    auto makeAction = [this](StringId text, const QIcon& icon) {
        auto* action = new QAction(icon, StringTable::Text(text), this);
        return action;
    };
    upAction_ = makeAction(StringId::kUp, style->standardIcon(QStyle::SP_ArrowUp));
    downloadAction_ = makeAction(StringId::kDownload, style->standardIcon(QStyle::SP_ArrowDown));
    deleteAction_ = makeAction(StringId::kDelete, style->standardIcon(QStyle::SP_TrashIcon));
    refreshAction_ = makeAction(StringId::kRefresh, style->standardIcon(QStyle::SP_BrowserReload));
    accountAction_ = makeAction(StringId::kAccount, style->standardIcon(QStyle::SP_DirHomeIcon));
    connect(upAction_, &QAction::triggered, this, &CNetDriveDlg::Up);
    connect(downloadAction_, &QAction::triggered, this, &CNetDriveDlg::Download);
    connect(deleteAction_, &QAction::triggered, this, &CNetDriveDlg::Delete);
    connect(refreshAction_, &QAction::triggered, this, &CNetDriveDlg::Refresh);
    connect(accountAction_, &QAction::triggered, this, &CNetDriveDlg::accountRequested);
    deleteAction_->setShortcut(QKeySequence::Delete);
    // Delete and Refresh are added to the pane itself with a widget-with-children context, so
    // their keys work only while focus is inside this pane.
    deleteAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    refreshAction_->setShortcut(QKeySequence::Refresh);
    refreshAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(deleteAction_);
    addAction(refreshAction_);

    for (QAction* action : {upAction_, downloadAction_, deleteAction_, refreshAction_, accountAction_}) {
        auto* button = new QToolButton(toolbar_);
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        buttons_.push_back(button);
    }
    moreButton_ = new QToolButton(toolbar_);
    moreButton_->setText(StringTable::Text(StringId::kMore));
    moreButton_->setAutoRaise(true);
    // Shown by LayoutToolbar only when the buttons do not fit.
    moreButton_->hide();
    connect(moreButton_, &QToolButton::clicked, this, &CNetDriveDlg::ShowOverflow);
    LayoutToolbar();
}

void CNetDriveDlg::BuildList() {
    pathBox_ = new QComboBox(this);
    connect(pathBox_, qOverload<int>(&QComboBox::activated), this, [this](int entry) {
        // RebuildPathBox sets updatingPathBox_ while it refills the box, so its own changes never
        // navigate; an entry without a path is ignored.
        if (updatingPathBox_ || entry < 0) return;
        const QString path = pathBox_->itemData(entry).toString();
        if (path.isEmpty()) return;
        ClearSortMark();
        Navigate(path.toStdU16String(), false, kSortTitle);
    });

    list_ = new QTableView(this);
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->setTextElideMode(Qt::ElideRight);
    list_->verticalHeader()->hide();
    // Every row the same height: the view never asks the model for a row it does not show.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 6 pixels, the same for every row.
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->setDefaultDropAction(Qt::CopyAction);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = list_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QFontMetrics metrics = list_->fontMetrics();
    // Only size and time have a sample text. For them the width is the larger of the least width
    // and the sample plus 16 pixels; e.g. a 70-pixel sample gives max(80, 86) = 86 for the size
    // column.
    const int samples[4] = {0, metrics.horizontalAdvance(QStringLiteral("9,999,999 KB")),
                            0, metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00"))};
    for (int column = 0; column < 4; ++column) {
        header->resizeSection(column, std::max(kColumnWidths[column], samples[column] + 16));
    }
    // The name takes what the other columns leave, so that the time is never pushed out of
    // a half-window pane.
    header->setMinimumSectionSize(40);
    header->setSectionResizeMode(MailboxListModel::kNameColumn, QHeaderView::Stretch);
    connect(header, &QHeaderView::sectionClicked, this, &CNetDriveDlg::OnColumnClicked);
    connect(header, &QHeaderView::sectionHandleDoubleClicked, list_, &QTableView::resizeColumnToContents);
    connect(list_, &QTableView::doubleClicked, this, &CNetDriveDlg::OnDoubleClick);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CNetDriveDlg::UpdateCommandStates);
    // After every reset the selection signal is connected again; UniqueConnection keeps it to one
    // connection when the selection model is the same one.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &CNetDriveDlg::UpdateCommandStates, Qt::UniqueConnection);
    });

    contextMenu_ = new QMenu(this);
    auto* menuDownload = contextMenu_->addAction(StringTable::Text(StringId::kMenuDownload));
    auto* menuDelete = contextMenu_->addAction(StringTable::Text(StringId::kMenuRemove));
    auto* menuAccount = contextMenu_->addAction(StringTable::Text(StringId::kMenuAccount));
    contextMenu_->setDefaultAction(menuDownload);
    connect(menuDownload, &QAction::triggered, this, &CNetDriveDlg::Download);
    connect(menuDelete, &QAction::triggered, this, &CNetDriveDlg::Delete);
    connect(menuAccount, &QAction::triggered, this, &CNetDriveDlg::accountRequested);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        ContextMenu()->popup(list_->viewport()->mapToGlobal(at));
    });
}

// Relies on the order in which BuildList added the entries: download, remove, account. Download
// and remove follow the states UpdateCommandStates last stored.
QMenu* CNetDriveDlg::ContextMenu() {
    const QList<QAction*> items = contextMenu_->actions();
    items[0]->setEnabled(downloadState_);
    items[1]->setEnabled(deleteState_);
    items[2]->setEnabled(true);
    return contextMenu_;
}

void CNetDriveDlg::RequestRows(int generation, int first, int count) {
    // The folder is copied by value, so the worker reads rows of the folder that was on show when
    // they were asked for, even if the pane has moved on. The generation goes back with the rows
    // to StoreRows.
    const ContainerInfo folder = current_;
    TreeStore* tree = &session_.MailboxTree();
    QPointer<QObject> receiver(model_);
    MailboxListModel* model = model_;
    commands_->Worker().Post([tree, folder, generation, first, count, receiver, model] {
        // Held in a shared pointer so that the callback carrying the rows stays copyable and can
        // still move the vector into the model.
        auto rows = std::make_shared<std::vector<MailboxRow>>(
            MailboxRowReader::Read(*tree, folder, first, count));
        SerialWorker::PostBack(receiver, [model, generation, first, rows] {
            model->StoreRows(generation, first, std::move(*rows));
        });
    });
}

void CNetDriveDlg::Navigate(const std::u16string& path, bool relist, std::optional<int> sortOrder) {
    // Only one listing runs at a time. A request made meanwhile waits in queued_, where a newer
    // request replaces an older one, and only its path and relist flag are kept.
    if (listing_) {
        queued_.emplace(path, relist);
        return;
    }
    listing_ = true;
    TreeStore* tree = &session_.MailboxTree();
    QPointer<QObject> receiver(this);
    // The names of awaited uploads are copied here, because awaited_ belongs to the window thread.
    std::vector<std::u16string> awaited;
    for (const auto& [file, deadline] : awaited_) awaited.push_back(file);
    commands_->Worker().Post([this, tree, path, relist, sortOrder, receiver, awaited = std::move(awaited)] {
        // The order is set on the worker before listing, so the listing comes back sorted in it.
        if (sortOrder) tree->SetSortOrder(*sortOrder);
        auto listing = std::make_shared<MailboxRowReader::Listing>(MailboxRowReader::List(*tree, path, relist));
        std::vector<std::u16string> missing;
        // Missing files are looked for only after a listing that succeeded.
        if (Succeeded(listing->result)) missing = MailboxRowReader::NotYetListed(*tree, listing->container, awaited);
        SerialWorker::PostBack(receiver, [this, listing, path, awaited, missing = std::move(missing)] {
            Listed(*listing, path);
            KeepAwaiting(Succeeded(listing->result), awaited, missing);
        });
    });
}

void CNetDriveDlg::RefreshUntilListed(const QStringList& files) {
    // Each file gets 120 seconds from now; naming a file again before then moves its deadline.
    const uint64_t deadline = platform::MonotonicMillis() + kAwaitUploadMs;
    for (const QString& file : files) awaited_[file.toStdU16String()] = deadline;
    awaitTimer_.stop();
    // The pauses start again from one second.
    awaitTimer_.setInterval(kFirstAwaitPauseMs);
    Refresh();
}

// Drops each checked file that the listing found or whose deadline has passed, then starts the
// timer if files remain. Example: with a deadline of 120000 ms and now at 60000, a still missing
// file stays; at 120000 or later it is dropped.
void CNetDriveDlg::KeepAwaiting(bool listed, const std::vector<std::u16string>& checked,
                                const std::vector<std::u16string>& missing) {
    // A failed listing has told the user; asking again and again would tell it again.
    if (!listed) {
        awaited_.clear();
        awaitTimer_.stop();
        return;
    }
    const uint64_t now = platform::MonotonicMillis();
    for (const std::u16string& file : checked) {
        const auto found = awaited_.find(file);
        const bool stillMissing = std::find(missing.begin(), missing.end(), file) != missing.end();
        if (found != awaited_.end() && (!stillMissing || found->second <= now)) awaited_.erase(found);
    }
    // No timer is started while a listing is pending or the timer already runs; the pending
    // listing's own KeepAwaiting decides then.
    if (awaited_.empty() || listing_ || awaitTimer_.isActive()) return;
    awaitTimer_.start();
}

// listing_ is cleared first, so the queued request at the end can start its own listing.
void CNetDriveDlg::Listed(const MailboxRowReader::Listing& listing, const std::u16string& path) {
    listing_ = false;
    if (Failed(listing.result)) {
        // The view stays as it was; the two failures a user can act on are told.
        const HRESULT result = listing.result;
        if (result == E_MAIL_LOGON_REFUSED || result == E_MAIL_FAILED) {
            const StringId text = result == E_MAIL_LOGON_REFUSED ? StringId::kWrongPassword : StringId::kNetworkProblem;
            Prompter* prompter = &commands_->GetPrompter();
            prompter->Message(window(), StringTable::Text(text));
        }
        emit listingFinished(false);
    } else {
        emit listed();
        // An empty path keeps the current folder. current_ must be set before Reset and
        // UpdateCommandStates, which both read it.
        if (!path.empty()) current_ = listing.container;
        model_->Reset(listing.containers, listing.items, current_.path);
        list_->clearSelection();
        UpdateCommandStates();
        RebuildPathBox(listing);
        emit listingFinished(true);
    }
    if (queued_) {
        // The queued request is taken out before Navigate runs, so it is not started twice.
        const auto [queuedPath, relist] = *queued_;
        queued_.reset();
        Navigate(queuedPath, relist);
    }
}

// updatingPathBox_ stays set through the clear, the adds and the selection, so the activated
// handler ignores the refill.
void CNetDriveDlg::RebuildPathBox(const MailboxRowReader::Listing& listing) {
    updatingPathBox_ = true;
    pathBox_->clear();
    QStyle* style = QApplication::style();
    for (const MailboxRowReader::PathEntry& entry : listing.pathBox) {
        const QIcon icon = style->standardIcon(entry.root ? QStyle::SP_DriveNetIcon : QStyle::SP_DirIcon);
        pathBox_->addItem(icon, QString(entry.indent * kIndentSpaces, u' ') + entry.name,
                          QString::fromStdU16String(entry.path));
    }
    pathBox_->setCurrentIndex(listing.selectedEntry);
    updatingPathBox_ = false;
}

void CNetDriveDlg::ShowFolder(const std::u16string& path) {
    ClearSortMark();
    Navigate(path, false, kSortTitle);
}

void CNetDriveDlg::ShowAccountFolder() {
    ShowFolder(session_.AccountFolderPath());
}

void CNetDriveDlg::Refresh() {
    // At the top of the tree there is nothing to refresh.
    if (current_.path == u"/") return;
    // The fresh pane's empty path stands for the root, whose files are the account's.
    const std::u16string path = current_.path.empty() && session_.IsLoggedIn()
                                    ? session_.AccountFolderPath()
                                    : current_.path;
    Navigate(path, true);
}

void CNetDriveDlg::Up() {
    GoToParent();
}

// The parent is looked up on the worker; a folder without one beeps instead of navigating.
void CNetDriveDlg::GoToParent() {
    const std::u16string path = current_.path;
    TreeStore* tree = &session_.MailboxTree();
    QPointer<QObject> receiver(this);
    commands_->Worker().Post([this, tree, path, receiver] {
        ContainerInfo parent;
        const bool found = tree->GetParentInfo(path, parent);
        SerialWorker::PostBack(receiver, [this, found, parent] {
            if (!found) {
                QApplication::beep();
                return;
            }
            ClearSortMark();
            Navigate(parent.path, false, kSortTitle);
        });
    });
}

void CNetDriveDlg::Download() {
    if (!downloadState_) return;
    commands_->Download(SelectedRows(), current_, commands_->LocalFolder());
}

void CNetDriveDlg::DownloadDroppedRows(const QByteArray& rowsData, const std::string& localFolder) {
    // Dropped rows name child positions in the folder they were dragged from. Only when that
    // folder is still current_ are they turned into refs, each one row down past row 0, and an
    // index at or past Children() is skipped. Otherwise an empty list goes to Download.
    const std::optional<MailboxDragData::Rows> rows = MailboxDragData::ReadRows(rowsData);
    std::vector<MailboxRowRef> refs;
    // Rows of a folder no longer on show would name other files: they take nothing.
    if (rows && rows->folderPath == current_.path) {
        for (const int32_t index : rows->childIndexes) {
            if (index < model_->Children()) refs.push_back(model_->RefAt(index + 1));
        }
    }
    commands_->Download(refs, current_, localFolder);
}

void CNetDriveDlg::Delete() {
    if (!deleteState_) return;
    commands_->Delete(SelectedRows(), current_);
}

// Row 0 is the parent row and never part of a selection; the set sorts the other rows from top to
// bottom.
std::vector<MailboxRowRef> CNetDriveDlg::SelectedRows() const {
    std::set<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        if (index.row() > 0) rows.insert(index.row());
    }
    std::vector<MailboxRowRef> refs;
    for (const int row : rows) refs.push_back(model_->RefAt(row));
    return refs;
}

std::vector<std::u16string> CNetDriveDlg::SelectedPaths() const {
    std::vector<std::u16string> paths;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        // A row not yet read gives null from RowAt and is skipped, as are unfinished rows,
        // unreadable rows and rows without a path.
        const MailboxRow* row = index.row() > 0 ? model_->RowAt(index.row()) : nullptr;
        if (row && row->readable && row->valid && !row->path.empty()) paths.push_back(row->path);
    }
    return paths;
}

// Works out which commands the selection allows. It emits downloadStateChanged and
// uploadHereStateChanged only on a change, by comparing with the stored states before overwriting
// them.
void CNetDriveDlg::UpdateCommandStates() {
    std::set<int> rows;
    // Without a selection model nothing counts as selected.
    if (list_->selectionModel()) {
        for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
            if (index.row() > 0) rows.insert(index.row());
        }
    }
    bool anyValid = false;
    bool folderFirst = false;
    bool firstReadableSeen = false;
    for (const int listRow : rows) {
        const MailboxRow* row = model_->RowAt(listRow);
        // A row not read yet may well be a whole file; the command checks it again.
        if (!row || (row->readable && row->valid)) anyValid = true;
        if (row && row->readable && !firstReadableSeen) {
            firstReadableSeen = true;
            // The first readable row decides: if it is a folder, download and delete are both off,
            // e.g. a folder above two files allows neither.
            folderFirst = row->kind == MailboxRow::kFolder;
        }
    }
    // Download and delete need an ordinary folder; uploads may also go to the root kind.
    const bool ordinary = current_.containerKind == kContainerKindOrdinary;
    const bool download = anyValid && ordinary && !folderFirst;
    const bool remove = !rows.empty() && ordinary && !folderFirst;
    const bool uploadHere =
        current_.containerKind == kContainerKindOrdinary || current_.containerKind == kContainerKindRoot;
    downloadAction_->setEnabled(download);
    deleteAction_->setEnabled(remove);
    upAction_->setEnabled(current_.path != u"/");
    if (download != downloadState_) emit downloadStateChanged(download);
    if (uploadHere != uploadHereState_) emit uploadHereStateChanged(uploadHere);
    downloadState_ = download;
    deleteState_ = remove;
    uploadHereState_ = uploadHere;
}

void CNetDriveDlg::OnDoubleClick(const QModelIndex& index) {
    if (!index.isValid()) return;
    if (index.row() == 0) {
        // A path of length 0 or 1, "" or "/", has no parent.
        if (current_.path.size() <= 1) {
            QApplication::beep();
            return;
        }
        GoToParent();
        return;
    }
    const MailboxRow* row = model_->RowAt(index.row());
    if (!row || !row->readable) {
        QApplication::beep();
        return;
    }
    // A file does nothing: nothing that came by mail is ever opened from here.
    if (row->kind != MailboxRow::kFolder) return;
    ClearSortMark();
    Navigate(row->path, false, kSortTitle);
}

void CNetDriveDlg::ClearSortMark() {
    sortColumn_ = 0;
    sortDescending_ = false;
    list_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
}

void CNetDriveDlg::OnColumnClicked(int column) {
    if (column < 0 || column >= 4) return;
    // Clicking the same column flips the direction; a new column starts descending. Example:
    // clicking column 1 after column 0 picks kColumnOrders[1][1], which is kSortSizeDesc.
    if (column == sortColumn_) {
        sortDescending_ = !sortDescending_;
    } else {
        sortColumn_ = column;
        sortDescending_ = true;
    }
    list_->horizontalHeader()->setSortIndicator(sortColumn_, sortDescending_ ? Qt::DescendingOrder
                                                                             : Qt::AscendingOrder);
    // At "/" only the header mark changes.
    if (current_.path == u"/") return;
    // The items are all in the tree: sorting needs no listing.
    Navigate(current_.path, false, kColumnOrders[sortColumn_][sortDescending_ ? 1 : 0]);
}

void CNetDriveDlg::LayoutToolbar() {
    // Buttons are laid out left to right at their preferred sizes with 2-pixel gaps, and then the
    // ones that fit are shown.
    int x = 2;
    for (QToolButton* button : buttons_) {
        const QSize size = button->sizeHint();
        button->setGeometry(x, (kToolbarHeight - size.height()) / 2, size.width(), size.height());
        x += size.width() + 2;
    }
    // Before the toolbar has been sized, the pane's width is used.
    const int width = toolbar_->width() > 0 ? toolbar_->width() : this->width();
    const int lastRight = buttons_.back()->geometry().right();
    if (width >= lastRight) {
        moreButton_->hide();
        for (QToolButton* button : buttons_) button->show();
        return;
    }
    // Example: at width 300 the more button sits at x 230, so a button starting at 240 is hidden,
    // while one starting at 200 stays even if it runs under the more button.
    const int moreX = width - kMoreButtonOffset;
    const QSize size = moreButton_->sizeHint();
    moreButton_->setGeometry(moreX, (kToolbarHeight - size.height()) / 2, size.width(), size.height());
    moreButton_->show();
    for (QToolButton* button : buttons_) button->setVisible(button->geometry().left() < moreX);
}

std::vector<QAction*> CNetDriveDlg::OverflowActions() const {
    // The menu's order: refresh, delete, account, download, back.
    std::vector<QAction*> actions;
    // Without the more button every button is shown, so nothing overflows.
    if (moreButton_->isHidden()) return actions;
    for (QAction* action : {refreshAction_, deleteAction_, accountAction_, downloadAction_, upAction_}) {
        for (QToolButton* button : buttons_) {
            // Only actions whose buttons LayoutToolbar hid go into the menu.
            if (button->defaultAction() == action && button->isHidden()) actions.push_back(action);
        }
    }
    return actions;
}

void CNetDriveDlg::ShowOverflow() {
    // The menu lives on the stack; exec blocks until it closes, so the entries and their
    // connections end with it.
    QMenu menu(this);
    menu.setTitle(StringTable::Text(StringId::kMenuOtherActions));
    for (QAction* action : OverflowActions()) {
        StringId text = StringId::kMenuRefresh;
        if (action == deleteAction_) text = StringId::kMenuDelete;
        if (action == accountAction_) text = StringId::kMenuAccount;
        if (action == downloadAction_) text = StringId::kMenuDownload;
        if (action == upAction_) text = StringId::kMenuBack;
        QAction* entry = menu.addAction(StringTable::Text(text));
        // Each entry copies its action's enabled state and triggers the action itself, so the
        // command's own state checks still apply.
        entry->setEnabled(action->isEnabled());
        connect(entry, &QAction::triggered, action, &QAction::trigger);
    }
    menu.exec(moreButton_->mapToGlobal(QPoint(0, moreButton_->height())));
}

void CNetDriveDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutToolbar();
}

bool CNetDriveDlg::AcceptCopy(QDropEvent* event) const {
    // Both drag sources of this program offer copy only; a drag that cannot copy, or
    // carries no local file, is refused.
    const bool accepted = uploadHereState_ && event->mimeData() &&
                          (event->possibleActions() & Qt::CopyAction) &&
                          !MailboxDragData::LocalFiles(*event->mimeData()).empty();
    if (!accepted) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void CNetDriveDlg::dragEnterEvent(QDragEnterEvent* event) {
    AcceptCopy(event);
}

void CNetDriveDlg::dragMoveEvent(QDragMoveEvent* event) {
    AcceptCopy(event);
}

void CNetDriveDlg::dropEvent(QDropEvent* event) {
    // AcceptCopy is asked again at drop time, since the folder on show may have changed since the
    // drag entered.
    if (AcceptCopy(event)) commands_->Drop(MailboxDragData::LocalFiles(*event->mimeData()));
}

}  // namespace harbolinth
