/*
 * Shows one folder of the local tree as a list under a toolbar and a path box, making every
 * TreeStore call on a SerialWorker through RunOnWorker and applying the results on the window
 * thread. Navigate numbers each listing, and ShowListing applies only the newest; RequestRows
 * reads the blocks the model asks for, skipping those of old listings or far off screen by the
 * shared View. Row 0 is the parent row, so list row n is child n - 1. UpdateCommands enables
 * actions and buttons from the selection, and uploads, sends and drops only emit signals. Naming
 * runs from the delegate's commit through OnEditorClosed, EndEdit's checks and NameTaken on the
 * worker to ApplyEdit and FinishEdit, which lists the folder again.
 */
#include "app/localdrive/CLocalDriveDlg.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/dialogs/Prompter.h"
#include "app/dialogs/StringTable.h"
#include "app/localdrive/LocalListModel.h"
#include "app/localdrive/LocalNameDelegate.h"
#include "app/localdrive/LocalNameRules.h"
#include "app/localdrive/LocalOpenRules.h"
#include "app/workers/SerialWorker.h"
#include "app/session/Session.h"
#include "platform/TextCodec.h"
#include "store/ItemInfo.h"
#include "store/SortOrder.h"
#include "store/TreeStore.h"
#include "store/local/ShellFolderTreeStoreRemote.h"

namespace harbolinth {

// What a listing task hands from the worker to ShowListing. result stays E_FAIL until ListFolder
// gets through, and any failure leaves the other fields at their defaults.
struct CLocalDriveDlg::Listing {  // NOLINT
    HRESULT result = E_FAIL;
    ContainerInfo container;
    // Rows for the folder's own children, folders plus files, as counted by the tree; the parent
    // row at 0 is not among them.
    int children = 0;
    std::vector<PathEntry> pathBox;
    int pathBoxSelected = 0;
    // Row to select after the listing: the child folder's index plus one, because row 0 of the
    // list is the parent row; -1 means none.
    int focusRow = -1;
};

namespace {

// Fixed toolbar height; the buttons are centred vertically in it.
constexpr int kToolbarHeight = 30;
// The "其他>>" button is kMoreWidth wide, and its left edge sits kMoreMargin in from the toolbar's
// right edge.
constexpr int kMoreWidth = 70;
constexpr int kMoreMargin = 80;
// Rows read ahead of and behind the screen; blocks farther away than this are skipped.
constexpr int kRowsAroundScreen = 2 * LocalListModel::kBlockRows;
// Reading more selected rows than this loads the whole folder in one pass first.
constexpr size_t kLoadAllAbove = 64;

// The store's root may be written as an empty path or as "/"; both count.
bool IsRoot(const ContainerInfo& folder) { return folder.path.empty() || folder.path == u"/"; }

// The folder above one, by its path alone: the worker reads the rest from the tree, so
// going up never waits for the tree's lock on the window thread.
ContainerInfo ParentFolder(const ContainerInfo& folder) {
    ContainerInfo parent;
    // Folder paths end in '/', so the search starts one before the last character. For "/home/u/"
    // it finds the slash at 5, and the parent path is "/home/".
    const size_t slash = folder.path.rfind(u'/', folder.path.size() - 2);
    parent.path = folder.path.substr(0, slash + 1);
    // The parent's own name lies between the slash before it and its final slash, so "/home/"
    // gives "home". A parent of "/" has no slash before it and keeps an empty name.
    const size_t before = parent.path.size() > 1 ? parent.path.rfind(u'/', parent.path.size() - 2)
                                                 : std::u16string::npos;
    if (before != std::u16string::npos) {
        parent.name = parent.path.substr(before + 1, parent.path.size() - before - 2);
    }
    return parent;
}

// The first `depth` segments of a store path, as a folder path.
std::u16string PathPrefix(const std::u16string& path, size_t end) { return path.substr(0, end); }

// Lists a folder as the pane shows it: counts, then the items in the tree's order. The
// drive delivers files by name, so a view by name reads through the windowed cache and
// never loads the whole folder; any other order needs every item to sort them.
CLocalDriveDlg::Listing ListFolder(TreeStore& tree, ContainerInfo folder, bool forget,
                                   int sortOrder, const std::u16string& focusName) {
    CLocalDriveDlg::Listing listing;
    // The order is set on the shared tree before counting and loading, so items come back in the
    // order the pane asked for.
    tree.SetSortOrder(sortOrder);
    TreeStore::ChildCounts counts;
    // Each pass tries one folder; when it cannot be counted, the loop climbs to its parent.
    for (;;) {
        // Forgetting first makes the counts come from a fresh read instead of the tree's cache.
        if (forget) tree.ForgetChildren(folder);
        counts = tree.GetChildCounts(folder, false);
        if (Succeeded(counts.result)) break;
        ContainerInfo parent;
        // At the root, or when no parent is known, the failure goes back unchanged and ShowListing
        // leaves the pane as it was.
        if (IsRoot(folder) || !tree.GetParentInfo(folder.path, parent)) {
            listing.result = counts.result;
            return listing;
        }
        // The folder is gone: show the nearest one that is still there.
        folder = parent;
        // The parent is forgotten too, so its children are read again rather than taken from the
        // cache.
        forget = true;
    }
    // Only a by-name view of a folder not yet fully loaded skips this load; the model then fetches
    // its rows block by block through RequestRows.
    if (sortOrder != kSortTitle || tree.AreAllItemsLoaded(folder.path)) {
        const HRESULT sorted = tree.LoadAndSortItems(folder, counts.items, false);
        // A failed load ends the listing with that result, just like a failed count.
        if (Failed(sorted)) {
            listing.result = sorted;
            return listing;
        }
    }
    // Refills the folder's details from the tree, since a folder built by ParentFolder carries
    // only its path and name.
    tree.GetContainerInfo(folder.path, folder);
    listing.result = S_OK;
    listing.container = folder;
    listing.children = counts.containers + counts.items;

    // The focus name is looked for only among the child folders, the first counts.containers
    // children. The loop always runs to the end, so if several matched, the last would be kept.
    for (int32_t index = 0; !focusName.empty() && index < counts.containers; ++index) {
        TreeStore::ChildInfo child = tree.GetChildInfo(folder, index, false, false);
        if (child.info && static_cast<ContainerInfo&>(*child.info).name == focusName) {
            listing.focusRow = index + 1;
        }
    }

    // The path box: the desktop, its folders, and the chain down to the folder on show.
    const ContainerInfo root = tree.GetRootInfo();
    // Entry 0 is the root, which RebuildPathBox shows as the desktop.
    listing.pathBox.push_back({root, 0});
    const TreeStore::ChildCounts rootCounts = tree.GetChildCounts(root, false);
    for (int32_t index = 0; index < rootCounts.containers; ++index) {
        TreeStore::ChildInfo child = tree.GetChildInfo(root, index, false, false);
        // Only folders of the root go into the box, at indent 1.
        if (!child.info || child.info->Kind() != ObjectKind::Container) continue;
        const auto& top = static_cast<const ContainerInfo&>(*child.info);
        listing.pathBox.push_back({top, 1});
        // Top folders whose path is not a prefix of the folder on show stay as plain entries.
        // Since folder paths end in '/', "/a/" never matches "/ab/".
        if (folder.path.compare(0, top.path.size(), top.path) != 0) continue;
        // The folder on show is this top folder itself: it is selected, and the remaining top
        // folders are still listed.
        if (folder.path == top.path) {
            listing.pathBoxSelected = static_cast<int>(listing.pathBox.size()) - 1;
            continue;
        }
        int indent = 2;
        // Every further '/' in the folder's path marks one deeper folder. With top "/home/" and
        // folder "/home/u/docs/", this adds "/home/u/" at indent 2 and "/home/u/docs/" at indent
        // 3.
        for (size_t end = folder.path.find(u'/', top.path.size()); end != std::u16string::npos;
             end = folder.path.find(u'/', end + 1)) {
            ContainerInfo step;
            // A step the tree cannot describe ends the chain, and the last entry added then
            // becomes the selection. When no top folder contains the folder, the selection stays
            // at entry 0.
            if (!tree.GetContainerInfo(PathPrefix(folder.path, end + 1), step)) break;
            listing.pathBox.push_back({step, indent++});
        }
        listing.pathBoxSelected = static_cast<int>(listing.pathBox.size()) - 1;
    }
    return listing;
}

// Reads the given list rows of the folder and returns one LocalRow for each, in the same order.
// List row n is child n - 1, and a child that cannot be read becomes the empty row
// MakeLocalRow(nullptr) gives.
std::vector<LocalRow> ReadRows(TreeStore& tree, const ContainerInfo& folder,
                               const std::vector<int>& rows) {
    std::vector<LocalRow> read;
    read.reserve(rows.size());
    for (const int row : rows) {
        TreeStore::ChildInfo child = tree.GetChildInfo(folder, row - 1, false, false);
        read.push_back(MakeLocalRow(Succeeded(child.result) ? std::move(child.info) : nullptr));
    }
    return read;
}

// Whether a folder already holds something of that name, in the tree or on disk (the
// tree may not have read every file of a big folder).
bool NameTaken(TreeStore& tree, const ContainerInfo& folder, const std::u16string& name,
               const std::string& fileSystemFolder) {
    ContainerInfo container;
    ItemInfo item;
    // Folders are looked up with a trailing '/' and files without one, matching how the tree
    // writes their paths.
    if (tree.GetContainerInfo(folder.path + name + u"/", container)) return true;
    if (tree.GetItemInfo(folder.path + name, item)) return true;
    // With no disk path (the computer view, or no drive to map paths), only the tree is asked.
    if (fileSystemFolder.empty()) return false;
    struct stat status {};
    // The name goes to disk as UTF-8 under the folder's disk path. lstat, which does not follow
    // links, then tests both the bare name and the name with ".tmp".
    const std::string path = fileSystemFolder + "/" + platform::Utf16ToUtf8(name);
    // An unfinished download of that name holds it too.
    return ::lstat(path.c_str(), &status) == 0 || ::lstat((path + ".tmp").c_str(), &status) == 0;
}

// A name that could not be deleted, and whether it was a folder, so the message can say file or
// folder.
struct DeleteFailure {
    QString name;
    bool folder = false;
};

}  // namespace

// Builds the pane on the session's local tree.
CLocalDriveDlg::CLocalDriveDlg(Session& session, Prompter& prompter, QWidget* parent)
    : CLocalDriveDlg(session.LocalTree(), prompter, parent) {}

CLocalDriveDlg::CLocalDriveDlg(TreeStore& localTree, Prompter& prompter, QWidget* parent)
    : QWidget(parent),
      tree_(localTree),
      prompter_(prompter),
      drive_(dynamic_cast<ShellFolderTreeStoreRemote*>(&localTree.Remote())),
      worker_(std::make_unique<SerialWorker>()) {
    // The default opener hands URLs to the desktop; SetOpener replaces it.
    opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    BuildActions();
    BuildToolbar();
    BuildList();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(toolbar_);
    layout->addWidget(pathBox_);
    layout->addWidget(list_, 1);
    // Command states are set before any listing exists, from an empty selection.
    UpdateCommands();
    // current_ starts as the root, so the pane has a folder while the first listing is still on
    // the worker.
    current_ = tree_.GetRootInfo();
    Navigate(current_, false);
}

CLocalDriveDlg::~CLocalDriveDlg() {
    // Before anything the worker's task may post to goes.
    worker_.reset();
    // The list goes while the pane is still whole: an edit box closing or a selection
    // changing on the way out would call back into it.
    closing_ = true;
    // Blocked signals keep the delegate's commit and close callbacks from reaching a
    // half-destroyed pane. closing_ and a null list_ make UpdateCommands and UpdateVisibleRows
    // return at once.
    delegate_->blockSignals(true);
    delete list_;
    list_ = nullptr;
}

template <class Result>
void CLocalDriveDlg::RunOnWorker(std::function<Result()> work, std::function<void(Result)> done) {
    // Once the destructor has dropped the worker, nothing is posted and done never runs.
    if (!worker_) return;
    // busy_ counts tasks whose result has not been delivered yet; it drops only when a result
    // reaches a pane that still exists.
    ++busy_;
    QPointer<CLocalDriveDlg> self(this);
    // The raw pointer only names the object whose thread runs the result; self is what tells
    // whether the pane still exists.
    CLocalDriveDlg* receiver = this;
    worker_->Post([self, receiver, work = std::move(work), done = std::move(done)]() {
        // work runs off the window thread, so each caller gives it copies and the tree pointer
        // rather than the pane's members.
        Result result = work();
        // The pane outlives every task of its worker, so it is there to post to; the
        // pointer guards against it being gone when the result is delivered.
        QMetaObject::invokeMethod(
            receiver,
            [self, done, result = std::move(result)]() mutable {
                if (!self) return;
                --self->busy_;
                done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

// Creates one QAction per command, the context menu over those actions and the empty overflow
// menu.
void CLocalDriveDlg::BuildActions() {
    struct Spec {
        Command command;
        StringId text;
        void (CLocalDriveDlg::*slot)();
    };
    const Spec specs[] = {
        {Command::kUp, StringId::kMenuBack, &CLocalDriveDlg::Up},
        {Command::kUpload, StringId::kMenuUpload, nullptr},
        {Command::kEncryptedUpload, StringId::kMenuEncryptedUpload, nullptr},
        {Command::kSendToFriends, StringId::kMenuSendToFriends, nullptr},
        {Command::kEncryptedSendToFriends, StringId::kMenuEncryptedSendToFriends, nullptr},
        {Command::kOpen, StringId::kMenuOpenItem, &CLocalDriveDlg::Open},
        {Command::kDelete, StringId::kMenuDelete, &CLocalDriveDlg::Delete},
        {Command::kRename, StringId::kMenuRename, &CLocalDriveDlg::Rename},
        {Command::kNewFolder, StringId::kMenuNewFolder, &CLocalDriveDlg::NewFolder},
        {Command::kRefresh, StringId::kMenuRefresh, &CLocalDriveDlg::Refresh},
    };
    for (const Spec& spec : specs) {
        auto* action = new QAction(StringTable::Text(spec.text), this);
        // The four upload commands have no plain slot; they are wired below with their encrypted
        // and to-friends flags.
        if (spec.slot) connect(action, &QAction::triggered, this, spec.slot);
        actions_.emplace_back(spec.command, action);
    }
    connect(Action(Command::kUpload), &QAction::triggered, this, [this] { RequestUpload(false, false); });
    connect(Action(Command::kEncryptedUpload), &QAction::triggered, this,
            [this] { RequestUpload(true, false); });
    connect(Action(Command::kSendToFriends), &QAction::triggered, this,
            [this] { RequestUpload(false, true); });
    connect(Action(Command::kEncryptedSendToFriends), &QAction::triggered, this,
            [this] { RequestUpload(true, true); });

    contextMenu_ = new QMenu(this);
    const Command order[] = {Command::kUpload,  Command::kEncryptedUpload, Command::kSendToFriends,
                             Command::kEncryptedSendToFriends, Command::kOpen,
                             Command::kDelete, Command::kRename, Command::kNewFolder};
    for (const Command command : order) {
        // Separators open the send group, the open/delete/rename group and the new-folder entry.
        if (command == Command::kSendToFriends || command == Command::kOpen ||
            command == Command::kNewFolder) {
            contextMenu_->addSeparator();
        }
        contextMenu_->addAction(Action(command));
    }
    contextMenu_->setDefaultAction(Action(Command::kUpload));
    // ShowMoreMenu refills this menu each time it opens.
    moreMenu_ = new QMenu(StringTable::Text(StringId::kMenuOtherActions), this);
}

// Linear lookup; a command never built gives nullptr. UpdateCommands calls setEnabled on the
// result directly, so every command it sets has to be built here.
QAction* CLocalDriveDlg::Action(Command command) const {
    for (const auto& [which, action] : actions_) {
        if (which == command) return action;
    }
    return nullptr;
}

// The toolbar button for a command, or nullptr for commands shown only in menus.
QToolButton* CLocalDriveDlg::ToolButton(Command command) const {
    for (const auto& [which, button] : buttons_) {
        if (which == command) return button;
    }
    return nullptr;
}

void CLocalDriveDlg::BuildToolbar() {
    toolbar_ = new QWidget(this);
    toolbar_->setFixedHeight(kToolbarHeight);
    const std::pair<Command, StringId> specs[] = {
        {Command::kUp, StringId::kUp},           {Command::kUpload, StringId::kUpload},
        {Command::kNewFolder, StringId::kNewFolder}, {Command::kDelete, StringId::kDelete},
        {Command::kRefresh, StringId::kRefresh},
    };
    for (const auto& [command, text] : specs) {
        auto* button = new QToolButton(toolbar_);
        button->setText(StringTable::Text(text));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setAutoRaise(true);
        QAction* action = Action(command);
        // Clicking triggers the shared action, so the button and the menu entry run the same code,
        // and UpdateCommands enables both together.
        connect(button, &QToolButton::clicked, action, &QAction::trigger);
        buttons_.emplace_back(command, button);
    }
    moreButton_ = new QToolButton(toolbar_);
    moreButton_->setText(StringTable::Text(StringId::kMore));
    moreButton_->setAutoRaise(true);
    // Hidden until LayoutToolbar finds that the buttons do not fit.
    moreButton_->hide();
    connect(moreButton_, &QToolButton::clicked, this, &CLocalDriveDlg::ShowMoreMenu);
}

void CLocalDriveDlg::BuildList() {
    pathBox_ = new QComboBox(this);
    pathBox_->view()->setMinimumWidth(200);
    connect(pathBox_, &QComboBox::activated, this, [this](int entry) {
        // The index is checked against pathEntries_, which RebuildPathBox fills alongside the
        // box's items.
        if (entry < 0 || entry >= static_cast<int>(pathEntries_.size())) return;
        // While a new folder's row is being named, leaving the folder from the box is refused.
        if (creatingFolder_) return;
        // A folder picked from the box is listed by name, ascending.
        ClearSortMark();
        Navigate(pathEntries_[static_cast<size_t>(entry)].info, false);
    });

    model_ = new LocalListModel(this);
    // The model asks for blocks of rows it lacks, and RequestRows reads them on the worker.
    model_->SetBlockRequest(
        [this](int generation, int first, int count) { RequestRows(generation, first, count); });
    model_->SetDragData([this](const std::vector<int>& rows) { return DragData(rows); });
    model_->SetDrop([this](const QMimeData* data) { return CanTakeDrop(data); },
                    [this](const QMimeData* data) { return TakeDrop(data); });

    list_ = new QTreeView(this);
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);  // a folder of 100,000 rows lays out in no time
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Editing starts only through list_->edit in BeginEdit and RestartEdit, never by clicking or
    // typing.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setDragDropMode(QAbstractItemView::DragDrop);
    list_->setDefaultDropAction(Qt::CopyAction);
    list_->setDropIndicatorShown(false);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(QStringLiteral("QTreeView { background: white; }"));
    QHeaderView* header = list_->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(0, Qt::AscendingOrder);
    header->setStretchLastSection(false);
    // The time column takes at least a whole time stamp in this font.
    const int timeWidth =
        list_->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-13 12:00")) + 16;
    // Starting widths for the name, size, type and time columns, indexed by column.
    const int widths[] = {140, 80, 76, std::max(100, timeWidth)};
    for (int column = 0; column < LocalListModel::kColumnCount; ++column) {
        header->resizeSection(column, widths[column]);
    }
    // The name takes what the other columns leave, as in the mailbox pane.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    connect(header, &QHeaderView::sectionClicked, this, &CLocalDriveDlg::SortByColumn);

    delegate_ = new LocalNameDelegate(
        [this](int row, const QString& text) { OnEditCommitted(row, text); }, this);
    list_->setItemDelegateForColumn(LocalListModel::kName, delegate_);
    // OnEditorClosed works out what a closed editor means from editCommitted_, which
    // OnEditCommitted sets when the delegate commits a name.
    connect(delegate_, &QAbstractItemDelegate::closeEditor, this, &CLocalDriveDlg::OnEditorClosed);

    connect(list_, &QAbstractItemView::doubleClicked, this, [this] { Open(); });
    // Command states follow the selection.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CLocalDriveDlg::UpdateCommands);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Command states are refreshed before the menu shows, since rows read after the last
        // selection change may have changed them.
        UpdateCommands();
        contextMenu_->popup(list_->viewport()->mapToGlobal(at));
    });
    // Scrolling moves the visible range that RequestRows uses to drop stale blocks.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &CLocalDriveDlg::UpdateVisibleRows);
    // The keys a file manager's list answers to; only while the list itself has the focus,
    // so they never reach into a name being typed.
    const std::pair<QKeySequence, void (CLocalDriveDlg::*)()> keys[] = {
        {QKeySequence(Qt::Key_Return), &CLocalDriveDlg::Open},
        {QKeySequence(Qt::Key_Enter), &CLocalDriveDlg::Open},
        {QKeySequence(Qt::Key_Backspace), &CLocalDriveDlg::Up},
        {QKeySequence(Qt::Key_F2), &CLocalDriveDlg::Rename},
        {QKeySequence(Qt::Key_Delete), &CLocalDriveDlg::Delete},
        {QKeySequence(Qt::Key_F5), &CLocalDriveDlg::Refresh},
    };
    for (const auto& [key, slot] : keys) {
        auto* shortcut = new QShortcut(key, list_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    }
    // Rows arriving from the worker can change which commands apply.
    connect(model_, &QAbstractItemModel::dataChanged, this, [this] { UpdateCommands(); });
}

void CLocalDriveDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize both lays the toolbar out again and changes which rows are visible.
    LayoutToolbar();
    UpdateVisibleRows();
}

// The buttons stand left to right; those that do not fit before "其他>>" go into its menu.
void CLocalDriveDlg::LayoutToolbar() {
    // Until the toolbar has a width of its own, the pane's width stands in.
    const int width = toolbar_->width() > 0 ? toolbar_->width() : this->width();
    int x = 4;
    int rightEdge = 0;
    std::vector<std::pair<QToolButton*, QRect>> places;
    for (const auto& [command, button] : buttons_) {
        const QSize size = button->sizeHint();
        // Each button is centred vertically and followed by a 4-pixel gap.
        const QRect place(x, (kToolbarHeight - size.height()) / 2, size.width(), size.height());
        places.emplace_back(button, place);
        rightEdge = place.right();
        x += size.width() + 4;
    }
    // The bar overflows when the last button's right edge lies beyond the width.
    const bool overflow = width < rightEdge;
    for (const auto& [button, place] : places) {
        button->setGeometry(place);
        // In overflow, only buttons whose left edge is at most width - kMoreMargin stay. With a
        // width of 300, the more button sits at 220, and any button starting at 220 or before
        // stays visible.
        button->setVisible(!overflow || place.left() <= width - kMoreMargin);
    }
    moreButton_->setVisible(overflow);
    if (overflow) {
        // 24 pixels high, centred like the buttons.
        moreButton_->setGeometry(width - kMoreMargin, (kToolbarHeight - 24) / 2, kMoreWidth, 24);
    }
}

QList<QAction*> CLocalDriveDlg::OverflowActions() const {
    QList<QAction*> actions;
    // With no overflow there are no extra entries.
    if (!moreButton_->isVisibleTo(const_cast<CLocalDriveDlg*>(this))) return actions;
    // Listed right to left, so the rightmost hidden button comes first in the menu.
    const Command order[] = {Command::kRefresh, Command::kDelete, Command::kNewFolder,
                             Command::kUpload, Command::kUp};
    for (const Command command : order) {
        QToolButton* button = ToolButton(command);
        // isVisibleTo(toolbar_) reads the visibility LayoutToolbar set, whether or not the window
        // is on screen.
        if (button && !button->isVisibleTo(toolbar_)) actions << Action(command);
    }
    return actions;
}

void CLocalDriveDlg::ShowMoreMenu() {
    // Command states are refreshed first, since the shared actions carry their enabled state into
    // the menu.
    UpdateCommands();
    // clear deletes the entries the menu created itself, such as the new-folder proxy, and leaves
    // the shared actions alive.
    moreMenu_->clear();
    for (QAction* action : OverflowActions()) {
        // The menu names "新建文件夹" with its own accelerator.
        if (action == Action(Command::kNewFolder)) {
            QAction* entry = moreMenu_->addAction(StringTable::Text(StringId::kMenuNewFolderAlt));
            // The proxy copies the enabled state once, at popup time, and triggers the real
            // action.
            entry->setEnabled(action->isEnabled());
            connect(entry, &QAction::triggered, action, &QAction::trigger);
            continue;
        }
        moreMenu_->addAction(action);
    }
    // Opens just below the button.
    moreMenu_->popup(moreButton_->mapToGlobal(QPoint(0, moreButton_->height())));
}

void CLocalDriveDlg::SetUploadTargetQuery(std::function<bool()> query) {
    // The query tells whether an upload target exists; without one, uploads depend only on the
    // selection.
    uploadTargetQuery_ = std::move(query);
    UpdateCommands();
}

void CLocalDriveDlg::SetOpener(Opener opener) { opener_ = std::move(opener); }

// Drops are accepted only while this is set; CanTakeDrop reads it.
void CLocalDriveDlg::SetDropAllowed(bool allowed) { dropAllowed_ = allowed; }

QString CLocalDriveDlg::FileSystemPath(const std::u16string& storePath) const {
    // Without a drive no store path can be mapped, and callers treat the empty result as having no
    // disk path.
    if (!drive_) return {};
    return QString::fromStdU16String(drive_->MapStorePath(storePath));
}

QString CLocalDriveDlg::CurrentFileSystemPath() const {
    // The computer view has no folder on disk; the root is mapped as "/" whichever way it is
    // written.
    if (current_.containerKind == kContainerKindComputer) return {};
    return FileSystemPath(IsRoot(current_) ? u"/" : current_.path);
}

// --- Listing ------------------------------------------------------------------------

void CLocalDriveDlg::Navigate(const ContainerInfo& folder, bool forget, const QString& focusName) {
    // Every call takes a new generation, and ShowListing applies only the result whose generation
    // is still the newest, so after quick clicks the last one wins.
    const int generation = ++generation_;
    // listingPending_ keeps NewFolder from adding a row the coming listing would wipe; ShowListing
    // clears it.
    listingPending_ = true;
    // The order is copied now; a later SortByColumn sends a listing of its own.
    const int order = sortOrder_;
    TreeStore* tree = &tree_;
    const std::u16string focus = focusName.toStdU16String();
    RunOnWorker<Listing>(
        [tree, folder, forget, order, focus] { return ListFolder(*tree, folder, forget, order, focus); },
        [this, generation](Listing listing) { ShowListing(generation, std::move(listing)); });
}

void CLocalDriveDlg::NavigateTo(const ContainerInfo& folder) { Navigate(folder, false); }

void CLocalDriveDlg::ShowListing(int generation, Listing listing) {
    // A newer listing is on its way; and a failed one leaves the view as it was.
    if (generation != generation_) return;
    listingPending_ = false;
    // On failure, current_, the rows and the path box stay as they were, but the pending flag is
    // already cleared.
    if (Failed(listing.result)) return;
    current_ = std::move(listing.container);
    // Publishing the generation lets queued RequestRows tasks of older listings skip their reads.
    view_->generation.store(generation);
    model_->Reset(generation, listing.children);
    list_->clearSelection();
    RebuildPathBox(listing.pathBox, listing.pathBoxSelected);
    // focusRow is above 0 only when ListFolder found the named child folder; otherwise the view
    // starts at the top.
    if (listing.focusRow > 0) {
        const QModelIndex index = model_->index(listing.focusRow, 0);
        list_->scrollTo(index);
        list_->setCurrentIndex(index);
    } else {
        list_->scrollToTop();
    }
    // The visible range is refreshed for the new rows, since RequestRows filters blocks by it.
    UpdateVisibleRows();
    UpdateCommands();
    // Emitted only for a listing that was applied.
    emit navigated();
}

void CLocalDriveDlg::RebuildPathBox(const std::vector<PathEntry>& entries, int selected) {
    const QFileIconProvider& provider = model_->IconProvider();
    pathEntries_ = entries;
    // The blocker keeps clearing and refilling the box from emitting its signals.
    const QSignalBlocker blocker(pathBox_);
    pathBox_->clear();
    for (size_t at = 0; at < entries.size(); ++at) {
        const PathEntry& entry = entries[at];
        QIcon icon;
        QString name = QString::fromStdU16String(entry.info.name);
        // The first entry is the root, always shown with the desktop icon and name.
        if (at == 0) {
            icon = provider.icon(QFileIconProvider::Desktop);
            name = StringTable::Text(StringId::kDesktop);
        } else if (entry.info.containerKind == kContainerKindComputer) {
            icon = provider.icon(QFileIconProvider::Computer);
        } else {
            icon = provider.icon(QFileIconProvider::Folder);
        }
        // Three spaces per indent level, so an entry at indent 2 starts with six.
        pathBox_->addItem(icon, QString(entry.indent * 3, u' ') + name);
    }
    pathBox_->setCurrentIndex(selected);
}

void CLocalDriveDlg::ClearSortMark() {
    // Resets to ascending by name without listing again; every caller navigates right after.
    sortColumn_ = 0;
    sortAscending_ = true;
    sortOrder_ = kSortTitle;
    list_->header()->setSortIndicator(0, Qt::AscendingOrder);
}

void CLocalDriveDlg::SortByColumn(int column) {
    // Clicks outside the known columns, or while a new folder is being named, are ignored.
    if (column < 0 || column >= LocalListModel::kColumnCount || creatingFolder_) return;
    // The same column flips the direction, while a new column starts descending. A first click on
    // size gives kSortSizeDesc, and a second gives kSortSize.
    if (column == sortColumn_) {
        sortAscending_ = !sortAscending_;
    } else {
        sortColumn_ = column;
        sortAscending_ = false;
    }
    list_->header()->setSortIndicator(column, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    static constexpr int kOrders[LocalListModel::kColumnCount][2] = {
        {kSortTitle, kSortTitleDesc},
        {kSortSize, kSortSizeDesc},
        {kSortFileType, kSortFileTypeDesc},
        {kSortModifyTime, kSortModifyTimeDesc},
    };
    // The row is chosen by column, then index 0 for ascending or 1 for descending.
    sortOrder_ = kOrders[column][sortAscending_ ? 0 : 1];
    // The folder is listed again in the new order, on the worker.
    Navigate(current_, false);
}

void CLocalDriveDlg::UpdateVisibleRows() {
    // list_ is null once the destructor has deleted it.
    if (!list_) return;
    // The rows under the top and bottom pixels of the viewport bound what is on screen.
    const QModelIndex top = list_->indexAt(QPoint(1, 1));
    const QModelIndex bottom = list_->indexAt(QPoint(1, list_->viewport()->height() - 2));
    const int first = top.isValid() ? top.row() : 0;
    // When the list ends above the bottom, the last row counts as the last visible one; an empty
    // model gives -1.
    const int last = bottom.isValid() ? bottom.row() : model_->rowCount() - 1;
    // Stored into the shared View, which the worker reads while the window thread writes.
    view_->firstVisible.store(first);
    view_->lastVisible.store(last);
}

// Called by the model for rows first to first + count - 1 of one listing's generation. The folder
// and view are captured now; the read happens later, on the worker.
void CLocalDriveDlg::RequestRows(int generation, int first, int count) {
    TreeStore* tree = &tree_;
    const ContainerInfo folder = current_;
    // The view is shared with the task, so the task sees the newest visible range and generation
    // when it runs, not when it was queued.
    std::shared_ptr<View> view = view_;
    struct Rows {
        bool skipped = false;
        std::vector<LocalRow> rows;
    };
    RunOnWorker<Rows>(
        [tree, folder, generation, first, count, view] {
            Rows result;
            // Rows of an older listing, or scrolled far out of sight meanwhile, wait until
            // they are asked for again.
            const int last = first + count - 1;
            // A block is skipped when the listing has changed, or when it ends more than
            // kRowsAroundScreen rows above the first visible row or starts that far below the
            // last.
            if (view->generation.load() != generation ||
                last < view->firstVisible.load() - kRowsAroundScreen ||
                first > view->lastVisible.load() + kRowsAroundScreen) {
                result.skipped = true;
                return result;
            }
            // The block becomes an explicit list of row numbers for ReadRows.
            std::vector<int> rows(static_cast<size_t>(count));
            for (int at = 0; at < count; ++at) rows[static_cast<size_t>(at)] = first + at;
            result.rows = ReadRows(*tree, folder, rows);
            return result;
        },
        [this, generation, first, count](Rows result) {
            if (!result.skipped) {
                model_->SetRows(generation, first, std::move(result.rows));
                return;
            }
            model_->SetRows(generation, first, {});  // forgets the request
            // On screen again by now: ask once more.
            if (generation == model_->Generation() && first <= view_->lastVisible.load() &&
                first + count - 1 >= view_->firstVisible.load()) {
                list_->viewport()->update();
            }
        });
}

// --- Selection and commands ----------------------------------------------------------

std::vector<int> CLocalDriveDlg::SelectedRows() const {
    std::vector<int> rows;
    // The new folder's row has no child behind it, so it is left out, like the parent row 0.
    const int extra = model_->HasNewFolderRow() ? model_->NewFolderRow() : -1;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        if (index.row() > 0 && index.row() != extra) rows.push_back(index.row());
    }
    // Sorted so front() is the topmost selected row, the one Open and Rename act on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Reads the selected rows on the worker and hands them to done on the window thread, in row order.
// With nothing selected, done is never called.
void CLocalDriveDlg::ReadSelected(std::function<void(std::vector<LocalRow>)> done) {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    TreeStore* tree = &tree_;
    const ContainerInfo folder = current_;
    const int items = model_->Children();
    // If the pane has moved to another listing in the meantime, the rows read are dropped and done
    // is not called.
    const int generation = generation_;
    RunOnWorker<std::vector<LocalRow>>(
        [tree, folder, rows, items] {
            // Many rows of a big folder: one pass over it beats a read per window.
            if (rows.size() > kLoadAllAbove && !tree->AreAllItemsLoaded(folder.path)) {
                tree->LoadAndSortItems(folder, items, false);
            }
            return ReadRows(*tree, folder, rows);
        },
        [this, generation, done = std::move(done)](std::vector<LocalRow> read) {
            if (generation == generation_) done(std::move(read));
        });
}

bool CLocalDriveDlg::IsModifiable() const {
    if (current_.containerKind == kContainerKindComputer) return false;
    const std::vector<int> rows = SelectedRows();
    // Rows not yet read and unreadable rows are passed over. When no readable row is selected,
    // only the computer-view check above decides.
    for (const int number : rows) {
        const LocalRow* row = model_->Row(number);
        if (!row || !row->IsReadable()) continue;
        // The subject is the first readable selected row when it is a folder.
        return !(row->IsFolderLike() && row->containerKind != kContainerKindOrdinary);
    }
    return true;
}

void CLocalDriveDlg::UpdateCommands() {
    // Called from signals that can still fire during destruction.
    if (closing_ || !list_) return;
    const std::vector<int> rows = SelectedRows();
    bool anyValid = false;
    bool lockSelected = false;
    for (const int number : rows) {
        const LocalRow* row = model_->Row(number);
        // A row not read yet counts as valid; the command reads it before acting.
        if (!row || row->valid) anyValid = true;
        // Encrypted upload is refused while any selected file's name ends in ".lock", in any
        // letter case.
        if (row && row->valid && row->kind == LocalRow::kFile &&
            row->name.endsWith(QStringLiteral(".lock"), Qt::CaseInsensitive)) {
            lockSelected = true;
        }
    }
    const bool anyRow = !rows.empty();
    const bool modifiable = IsModifiable();
    // With no query set, an upload target counts as available.
    const bool targetOk = !uploadTargetQuery_ || uploadTargetQuery_();
    const bool upload = anyValid && targetOk && modifiable;
    // Sets an action and its toolbar button, if any, together. Delete needs any selected row in a
    // modifiable folder; rename and uploads need a valid row there too; open needs only a valid
    // row; new folder needs only a modifiable folder. Up is off at the root, and refresh is always
    // on.
    const auto set = [this](Command command, bool enabled) {
        Action(command)->setEnabled(enabled);
        if (QToolButton* button = ToolButton(command)) button->setEnabled(enabled);
    };
    set(Command::kDelete, anyRow && modifiable);
    set(Command::kUpload, upload);
    set(Command::kSendToFriends, upload);
    set(Command::kEncryptedSendToFriends, upload);
    set(Command::kEncryptedUpload, upload && !lockSelected);
    set(Command::kRename, anyValid && modifiable);
    set(Command::kOpen, anyValid);
    set(Command::kNewFolder, modifiable);
    set(Command::kUp, !IsRoot(current_));
    set(Command::kRefresh, true);
}

void CLocalDriveDlg::Up() {
    // Ignored while a new folder is being named, and at the root.
    if (creatingFolder_ || IsRoot(current_)) return;
    // The parent is listed by name; ParentFolder gives its path and name, and the worker fills in
    // the rest.
    ClearSortMark();
    Navigate(ParentFolder(current_), false);
}

void CLocalDriveDlg::Refresh() {
    if (creatingFolder_) return;
    // Refresh drops the tree's cached children, so the folder is read afresh.
    Navigate(current_, true);
}

// Used by Open for the parent row; at the root there is no parent, so it beeps.
void CLocalDriveDlg::GoToParentOrBeep() {
    if (IsRoot(current_)) {
        QApplication::beep();
        return;
    }
    ClearSortMark();
    Navigate(ParentFolder(current_), false);
}

void CLocalDriveDlg::Open() {
    // Row 0 is the parent row; when it is selected, it wins over any other selected rows.
    if (list_->selectionModel()->isRowSelected(0, {})) {
        GoToParentOrBeep();
        return;
    }
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    const int first = rows.front();
    // A row already read opens at once.
    if (const LocalRow* row = model_->Row(first)) {
        OpenRow(*row);
        return;
    }
    // Otherwise the selection is narrowed to that row, because ReadSelected reads every selected
    // row and only this one is wanted.
    list_->selectionModel()->select(model_->index(first, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ReadSelected([this](std::vector<LocalRow> read) {
        if (!read.empty()) OpenRow(read.front());
    });
}

void CLocalDriveDlg::OpenRow(const LocalRow& row) {
    // An unreadable row only beeps.
    if (!row.IsReadable()) {
        QApplication::beep();
        return;
    }
    if (row.IsFolderLike()) {
        ClearSortMark();
        // Folder-like rows, including ones that are not ordinary folders, are entered and listed
        // by name.
        Navigate(static_cast<const ContainerInfo&>(*row.info), false);
        return;
    }
    // An encrypted file opens nowhere: it is an archive only this program can read.
    if (row.encrypted) return;
    const QString path = FileSystemPath(row.path);
    // A row with no disk path has nothing to hand to the desktop.
    if (path.isEmpty()) return;
    const QString name = row.name;
    // LocalOpenRules::Decide runs on the worker; only its verdict comes back, together with the
    // URL to open.
    RunOnWorker<LocalOpenRules::Decision>(
        [path] { return LocalOpenRules::Decide(path); },
        [this, name](LocalOpenRules::Decision decision) {
            switch (decision.verdict) {
                // kNothing ends the matter without a message.
                case LocalOpenRules::Verdict::kNothing:
                    return;
                case LocalOpenRules::Verdict::kRefuseProgram:
                    prompter_.Message(this, StringTable::Format(StringId::kOpenRefusedProgram, {name}));
                    return;
                case LocalOpenRules::Verdict::kRefuseLink:
                    prompter_.Message(this, StringTable::Format(StringId::kOpenRefusedLink, {name}));
                    return;
                case LocalOpenRules::Verdict::kOpenFile:
                case LocalOpenRules::Verdict::kOpenWebLink:
                    // A missing opener, or one that reports failure, is reported as no program for
                    // the file.
                    if (!opener_ || !opener_(decision.url)) {
                        prompter_.Message(this, StringTable::Format(StringId::kOpenNoProgram, {name}));
                    }
                    return;
            }
        });
}

void CLocalDriveDlg::RequestUpload(bool encrypted, bool toFriends) {
    if (creatingFolder_) return;
    // Command states are brought up to date, so the check below sees the current selection and
    // target.
    UpdateCommands();
    const Command command = toFriends ? (encrypted ? Command::kEncryptedSendToFriends
                                                   : Command::kSendToFriends)
                                      : (encrypted ? Command::kEncryptedUpload : Command::kUpload);
    // Every way of starting an upload (menu, button or context menu) is held to the same enabled
    // rule.
    if (!Action(command)->isEnabled()) return;
    ReadSelected([this, encrypted, toFriends](std::vector<LocalRow> read) {
        QStringList paths;
        for (const LocalRow& row : read) {
            // Only readable, valid rows that are not the computer entry go out, and the paths sent
            // are store paths, not disk paths.
            if (row.IsReadable() && row.valid && row.kind != LocalRow::kComputer) {
                paths << QString::fromStdU16String(row.path);
            }
        }
        // With nothing left to send, no signal is emitted.
        if (paths.isEmpty()) return;
        if (toFriends) {
            emit sendToFriendsRequested(paths, encrypted);
        } else {
            emit uploadRequested(paths, encrypted);
        }
    });
}

void CLocalDriveDlg::Delete() {
    // Refused while a new folder is being named, or where the folder may not be changed.
    if (creatingFolder_ || !IsModifiable()) return;
    ReadSelected([this](std::vector<LocalRow> read) {
        std::vector<LocalRow> doomed;
        for (LocalRow& row : read) {
            // Rows that could not be read are dropped before the question.
            if (row.IsReadable()) doomed.push_back(std::move(row));
        }
        if (doomed.empty()) return;
        // A single row is named in the question; several are counted, with the count passed as
        // qlonglong for "%d".
        const QString text =
            doomed.size() == 1
                ? StringTable::Format(StringId::kConfirmDeleteOne, {doomed.front().name})
                : StringTable::Format(StringId::kConfirmDeleteMany,
                                      {static_cast<qlonglong>(doomed.size())});
        // Declining stops before anything is deleted.
        if (!prompter_.Question(this, text, StringTable::Text(StringId::kConfirmDeleteTitle))) return;
        TreeStore* tree = &tree_;
        RunOnWorker<std::vector<DeleteFailure>>(
            [tree, doomed] {
                std::vector<DeleteFailure> failures;
                for (const LocalRow& row : doomed) {
                    // The row's object kind picks folder or file deletion.
                    const bool folder = row.info->Kind() == ObjectKind::Container;
                    const HRESULT hr =
                        folder ? tree->DeleteContainer(static_cast<const ContainerInfo&>(*row.info))
                               : tree->DeleteItem(static_cast<const ItemInfo&>(*row.info));
                    // Any result other than S_OK is reported as in use, other success codes
                    // included.
                    if (hr != S_OK) failures.push_back({row.name, folder});
                }
                return failures;
            },
            [this](std::vector<DeleteFailure> failures) {
                // Each failure gets its own message box, one after another.
                for (const DeleteFailure& failure : failures) {
                    prompter_.Message(
                        this,
                        StringTable::Format(failure.folder ? StringId::kFolderInUse : StringId::kFileInUse,
                                            {failure.name}),
                        StringTable::Text(failure.folder ? StringId::kDeleteFolderTitle
                                                         : StringId::kDeleteFileTitle));
                }
                // The folder is listed again whether or not anything failed.
                Navigate(current_, false);
            });
    });
}

// --- Naming ----------------------------------------------------------------------------

void CLocalDriveDlg::NewFolder() {
    // A listing on its way would replace the rows, the new one's with them.
    if (creatingFolder_ || listingPending_ || current_.containerKind == kContainerKindComputer) {
        return;
    }
    // UpdateCommands may turn new folder off, and the check below then refuses.
    UpdateCommands();
    if (!Action(Command::kNewFolder)->isEnabled()) return;
    // Until FinishEdit clears it, creatingFolder_ blocks going up, the path box, sorting,
    // refreshing, uploading, deleting, renaming and drops.
    creatingFolder_ = true;
    // The model adds the row that stands for the folder being named.
    model_->SetNewFolderRow(true);
    BeginEdit(model_->NewFolderRow());
}

void CLocalDriveDlg::Rename() {
    if (creatingFolder_) return;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    // Renames the topmost selected row.
    BeginEdit(rows.front());
}

void CLocalDriveDlg::BeginEdit(int row) {
    // Row 0, the parent row, cannot be edited.
    if (row <= 0) return;
    if (!creatingFolder_) {
        const LocalRow* read = model_->Row(row);
        // An existing row must be read, readable and valid, in a modifiable folder; the new
        // folder's row skips these checks.
        if (!read || !read->IsReadable() || !read->valid || !IsModifiable()) return;
    }
    const QModelIndex index = model_->index(row, LocalListModel::kName);
    // The list takes focus and shows the row before its editor opens.
    list_->setFocus();
    list_->scrollTo(index);
    list_->setCurrentIndex(index);
    list_->edit(index);
}

void CLocalDriveDlg::OnEditCommitted(int row, const QString& text) {
    // Only records the commit; OnEditorClosed, which runs when the editor closes, acts on it.
    editCommitted_ = true;
    editRow_ = row;
    editText_ = text;
}

void CLocalDriveDlg::OnEditorClosed() {
    // A close without a commit is a cancel: a new folder's row is removed, and a rename simply
    // ends.
    if (!editCommitted_) {
        FinishEdit(creatingFolder_, {}, false);
        return;
    }
    // Cleared before EndEdit, so a later close after RestartEdit starts with no commit recorded.
    editCommitted_ = false;
    EndEdit(editRow_, editText_);
}

void CLocalDriveDlg::RestartEdit(int row, const QString& text) {
    // The next editor opens holding what the user typed.
    delegate_->SetNextText(text);
    // Deferred to the event loop, so the editor reopens after the current close and any message
    // box have finished; creatingFolder_ and the new row stay in place meanwhile.
    QTimer::singleShot(0, this, [this, row] {
        const QModelIndex index = model_->index(row, LocalListModel::kName);
        list_->setFocus();
        list_->setCurrentIndex(index);
        list_->edit(index);
    });
}

void CLocalDriveDlg::FinishEdit(bool creating, const QString& focusName, bool forget) {
    // Ending a new folder's edit removes its row and frees the blocked commands.
    if (creating) {
        creatingFolder_ = false;
        model_->SetNewFolderRow(false);
    }
    // The folder is listed again after creating, or when forget is asked after a rename; focusName
    // selects the new folder. A cancelled rename keeps the rows as they are.
    if (creating || forget) Navigate(current_, forget, focusName);
    UpdateCommands();
}

void CLocalDriveDlg::EndEdit(int row, const QString& typed) {
    // This is a creation only if a new folder is pending and this is its row.
    const bool creating = creatingFolder_ && row == model_->NewFolderRow();
    const QString title = StringTable::Text(creating ? StringId::kNewFolderTitle : StringId::kRenameTitle);
    // The typed text is checked. A name that is too long ends the edit, while a leading dot or a
    // bad character puts the typed text back into a new editor.
    const LocalNameRules::Outcome outcome = LocalNameRules::Check(typed);
    switch (outcome.verdict) {
        case LocalNameRules::Verdict::kCancel:
            FinishEdit(creating, {}, false);
            return;
        case LocalNameRules::Verdict::kTooLong:
            prompter_.Message(this, StringTable::Text(StringId::kNameTooLongBytes),
                              StringTable::Text(StringId::kPromptTitle));
            FinishEdit(creating, {}, false);
            return;
        case LocalNameRules::Verdict::kLeadingDot:
            prompter_.Message(this, StringTable::Text(StringId::kNameRequired), title);
            RestartEdit(row, typed);
            return;
        case LocalNameRules::Verdict::kBadCharacter:
            prompter_.Message(this, StringTable::Text(StringId::kBadNameCharacters), title);
            RestartEdit(row, typed);
            return;
        case LocalNameRules::Verdict::kAccepted:
            break;
    }
    // original stays null when creating, and ApplyEdit reads null as a request to create.
    std::shared_ptr<const ObjectInfo> original;
    if (!creating) {
        const LocalRow* read = model_->Row(row);
        if (!read || !read->IsReadable()) {
            FinishEdit(false, {}, false);
            return;
        }
        // The same name again changes nothing.
        if (read->name == outcome.name) {
            FinishEdit(false, {}, false);
            return;
        }
        original = read->info;
    }
    const std::u16string name = outcome.name.toStdU16String();
    // The disk path of the current folder, for the on-disk name check; it is empty in the computer
    // view.
    const std::string folderOnDisk = CurrentFileSystemPath().toStdString();
    TreeStore* tree = &tree_;
    const ContainerInfo folder = current_;
    RunOnWorker<bool>(
        [tree, folder, name, folderOnDisk] { return NameTaken(*tree, folder, name, folderOnDisk); },
        [this, row, typed, creating, title, original, checked = outcome.name](bool taken) {
            if (taken) {
                // The clash message names the folder by its disk path.
                prompter_.Message(this,
                                  StringTable::Format(StringId::kNameClash,
                                                      {CurrentFileSystemPath(), checked}),
                                  StringTable::Text(StringId::kNameClashTitle));
                RestartEdit(row, typed);
                return;
            }
            // Only renaming a file can change an extension; declining the question keeps the
            // editor open with the typed text.
            if (!creating && original->Kind() == ObjectKind::Item) {
                const auto& file = static_cast<const ItemInfo&>(*original);
                if (LocalNameRules::ChangesExtension(QString::fromStdU16String(file.name), checked) &&
                    !prompter_.Question(this, StringTable::Text(StringId::kExtensionChange), title)) {
                    RestartEdit(row, typed);
                    return;
                }
            }
            ApplyEdit(row, checked, original);
        });
}

// The row number is unused; the current folder and original decide everything.
void CLocalDriveDlg::ApplyEdit(int, const QString& name, std::shared_ptr<const ObjectInfo> original) {
    TreeStore* tree = &tree_;
    const ContainerInfo folder = current_;
    const std::u16string newName = name.toStdU16String();
    RunOnWorker<HRESULT>(
        [tree, folder, newName, original] {
            // With no original, a folder of that name is created in the current folder.
            if (!original) {
                ContainerInfo created;
                created.name = newName;
                return tree->CreateContainer(folder, created);
            }
            if (original->Kind() == ObjectKind::Container) {
                return tree->RenameContainer(static_cast<const ContainerInfo&>(*original), newName);
            }
            return tree->RenameItem(static_cast<const ItemInfo&>(*original), newName);
        },
        [this, name, original](HRESULT result) {
            // Whether this was a creation follows from original alone. After a successful create,
            // the new folder gets the focus; after a successful rename, the folder is forgotten
            // and listed again. A failed create still lists the folder to drop the extra row, and
            // a failed rename leaves the rows alone.
            const bool creating = !original;
            // Any result other than S_OK is reported.
            if (result != S_OK) {
                if (creating) {
                    prompter_.Message(this, StringTable::Format(StringId::kCreateFolderFailed, {name}),
                                      StringTable::Text(StringId::kNewFolderTitle));
                } else {
                    // The old name is taken from the original's own type.
                    const auto* named = original->Kind() == ObjectKind::Container
                                            ? &static_cast<const ContainerInfo&>(*original).name
                                            : &static_cast<const ItemInfo&>(*original).name;
                    prompter_.Message(this,
                                      StringTable::Format(StringId::kRenameFailed,
                                                          {QVariant(QString::fromStdU16String(*named)),
                                                           QVariant(name)}),
                                      StringTable::Text(StringId::kRenameTitle));
                }
            }
            // A renamed file moves in the name order the drive lists by, so the folder is
            // read again rather than patched.
            FinishEdit(creating, result == S_OK && creating ? name : QString(),
                       !creating && result == S_OK);
        });
}

// --- Drag and drop -------------------------------------------------------------------------

QMimeData* CLocalDriveDlg::DragData(const std::vector<int>& rows) const {
    // Builds the drag's file URLs from rows already read. Rows not read yet, unreadable or invalid
    // rows, the computer entry and rows with no disk path are left out.
    QList<QUrl> urls;
    for (const int number : rows) {
        const LocalRow* row = model_->Row(number);
        if (!row || !row->IsReadable() || !row->valid || row->kind == LocalRow::kComputer) continue;
        const QString path = FileSystemPath(row->path);
        if (!path.isEmpty()) urls << QUrl::fromLocalFile(path);
    }
    // With nothing to drag, no data object is made and nullptr is returned.
    if (urls.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

bool CLocalDriveDlg::CanTakeDrop(const QMimeData* data) const {
    // Only drops from the mailbox pane, in either of its two formats, are taken.
    const bool fromMailbox = data->hasFormat(QString::fromLatin1(kMailboxUriListMime)) ||
                             data->hasFormat(QString::fromLatin1(kMailboxRowsMime));
    // A drop also needs drops allowed, no new folder pending and a current folder on disk.
    return dropAllowed_ && !creatingFolder_ && fromMailbox && !CurrentFileSystemPath().isEmpty();
}

bool CLocalDriveDlg::TakeDrop(const QMimeData* data) {
    // Checked again at drop time, since the state can change during a drag.
    if (!CanTakeDrop(data)) return false;
    // The target folder goes out as a store path, with the root as "/".
    const QString here = QString::fromStdU16String(IsRoot(current_) ? u"/" : current_.path);
    // Mailbox rows are used in preference to the URI list when both are present.
    if (data->hasFormat(QString::fromLatin1(kMailboxRowsMime))) {
        emit mailboxRowsDropped(data->data(QString::fromLatin1(kMailboxRowsMime)), here);
        return true;
    }
    QStringList paths;
    // The URI list is UTF-8 text with one path per line: "a\r\nb\r\n" gives "a" and "b", and empty
    // lines are dropped.
    const QString text = QString::fromUtf8(data->data(QString::fromLatin1(kMailboxUriListMime)));
    for (const QString& line : text.split(u'\n')) {
        QString path = line;
        if (path.endsWith(u'\r')) path.chop(1);
        if (!path.isEmpty()) paths << path;
    }
    // A list with no paths is refused.
    if (paths.isEmpty()) return false;
    emit downloadRequested(paths, here);
    return true;
}

}  // namespace harbolinth
