/*
 * Serves the mailbox pane's table from a sparse cache of 64-row blocks. Reset starts a new
 * generation and drops every block. data and RowAt reach a child through Find. On a miss, Find
 * calls Request, which invokes the RowRequest callback once per block. The answer comes back in
 * StoreRows, which takes it only for the current generation and caches it. It then evicts the
 * least recently used blocks past kMaxBlocks and signals dataChanged and rowsArrived. mimeData
 * turns a selection into MailboxDragData payloads.
 */
#include "app/netdrive/MailboxListModel.h"

#include <QApplication>
#include <QColor>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <algorithm>

#include "app/dialogs/StringTable.h"
#include "app/netdrive/MailboxDragData.h"

namespace harbolinth {

namespace {

// A small padlock drawn over the file icon's lower left, as the lock overlay.
QIcon WithLock(const QIcon& base) {
    QPixmap pixmap = base.pixmap(16, 16);
    // When the style gives no file icon, a transparent 16×16 pixmap is used, so the padlock is
    // still drawn.
    if (pixmap.isNull()) {
        pixmap = QPixmap(16, 16);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body(4.5, 9.5, 9, 6);
    painter.setPen(QPen(QColor(120, 80, 0), 1.5));
    painter.setBrush(Qt::NoBrush);
    // drawArc takes angles in sixteenths of a degree, so 180*16 draws the upper half of the
    // ellipse: the shackle above the body.
    painter.drawArc(QRectF(6.0, 4.5, 6, 8), 0, 180 * 16);
    painter.setPen(QPen(QColor(120, 80, 0), 1));
    painter.setBrush(QColor(240, 190, 40));
    painter.drawRect(body);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

MailboxListModel::MailboxListModel(RowRequest request, QObject* parent)
    : QAbstractTableModel(parent), request_(std::move(request)) {
    // The ".." row is a fixed row 0 that never goes through the block cache. Being readable and
    // valid, it draws normally and reports kValidRole true.
    parentRow_.kind = MailboxRow::kParent;
    parentRow_.readable = true;
    parentRow_.name = QStringLiteral("..");
    QStyle* style = QApplication::style();
    folderIcon_ = style->standardIcon(QStyle::SP_DirIcon);
    fileIcon_ = style->standardIcon(QStyle::SP_FileIcon);
    lockedFileIcon_ = WithLock(fileIcon_);
    parentIcon_ = style->standardIcon(QStyle::SP_FileDialogToParent);
}

void MailboxListModel::Reset(int containers, int items, std::u16string folderPath) {
    beginResetModel();
    // The new generation number makes StoreRows drop any answer still in flight for the previous
    // listing.
    ++generation_;
    folderPath_ = std::move(folderPath);
    // Negative counts are clamped to zero. rowCount adds one for the ".." row.
    children_ = std::max(containers, 0) + std::max(items, 0);
    blocks_.clear();
    used_.clear();
    asked_.clear();
    endResetModel();
}

void MailboxListModel::StoreRows(int generation, int first, std::vector<MailboxRow> rows) {
    // Rows are accepted only for the current generation and only at a block start; anything else
    // is ignored.
    if (generation != generation_ || first % kBlockRows != 0) return;
    const int block = first / kBlockRows;
    // Clearing the asked mark lets the block be requested again if it is later evicted.
    asked_.erase(block);
    const int count = static_cast<int>(rows.size());
    blocks_[block] = std::move(rows);
    used_.remove(block);
    used_.push_front(block);
    // With 48 blocks of 64 rows, at most 3072 children are kept. Storing a 49th block drops the
    // least recently used one from both the map and the use order.
    while (static_cast<int>(used_.size()) > kMaxBlocks) {
        blocks_.erase(used_.back());
        used_.pop_back();
    }
    if (count > 0) {
        // List rows are child + 1 because row 0 is "..": a block at first 64 with 64 rows changes
        // list rows 65 to 128.
        emit dataChanged(index(first + 1, 0), index(first + count, kColumnCount - 1));
    }
    emit rowsArrived();
}

const MailboxRow* MailboxListModel::Find(int child) const {
    // Child 130, for example, is in block 2 at offset 2.
    const int block = child / kBlockRows;
    const auto found = blocks_.find(block);
    if (found == blocks_.end()) {
        // A miss asks for the whole block and answers null for now; the row is drawn empty until
        // StoreRows fills it. The cache members are mutable so this const lookup can update them.
        Request(block);
        return nullptr;
    }
    // Touching a block moves it to the front, so eviction removes the blocks least recently drawn.
    if (used_.front() != block) {
        used_.remove(block);
        used_.push_front(block);
    }
    const size_t at = static_cast<size_t>(child % kBlockRows);
    return at < found->second.size() ? &found->second[at] : nullptr;
}

void MailboxListModel::Request(int block) const {
    // Without a callback nothing is asked. The asked set keeps one request per block outstanding
    // until its answer is stored or Reset clears the set.
    if (!request_ || !asked_.insert(block).second) return;
    const int first = block * kBlockRows;
    // The last block is cut to what remains: with 100 children, block 1 asks for first 64 and
    // count 36.
    request_(generation_, first, std::min(kBlockRows, children_ - first));
}

const MailboxRow* MailboxListModel::RowAt(int listRow) const {
    if (listRow == 0) return &parentRow_;
    // Valid child rows run from 1 to children_ inclusive; anything else has no row.
    if (listRow < 0 || listRow > children_) return nullptr;
    return Find(listRow - 1);
}

MailboxRowRef MailboxListModel::RefAt(int listRow) const {
    MailboxRowRef ref;
    // The child index is set even for an unread row, so commands can find it on the worker by
    // index alone. Path and key are filled only when the row has been read, and row 0 gives index
    // -1.
    ref.childIndex = listRow - 1;
    if (const MailboxRow* row = listRow > 0 ? RowAt(listRow) : nullptr) {
        ref.path = row->path;
        ref.remoteKey = row->remoteKey;
    }
    return ref;
}

int MailboxListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : children_ + 1;
}

int MailboxListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant MailboxListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const MailboxRow* row = RowAt(index.row());
    if (!row) return {};
    switch (role) {
    case Qt::DisplayRole:
        return Display(*row, index.column());
    case Qt::DecorationRole:
        return index.column() == kNameColumn ? QVariant(IconOf(*row)) : QVariant();
    case Qt::ForegroundRole:
        // A file not wholly in the mailbox is drawn in the palette's disabled text colour.
        if (!row->valid) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
    case Qt::ToolTipRole:
        if (index.column() == kNameColumn && !row->sender.isEmpty()) {
            return row->name + u'\n' + StringTable::Format(StringId::kFromSender, {row->sender});
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == kSizeColumn) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case kNameRole:
        return row->name;
    case kValidRole:
        // A row counts for commands only when it was read and is complete.
        return row->readable && row->valid;
    case kKindRole:
        return row->kind;
    case kPathRole:
        return QString::fromStdU16String(row->path);
    default:
        return {};
    }
}

QVariant MailboxListModel::Display(const MailboxRow& row, int column) const {
    switch (column) {
    case kNameColumn:
        // A friend's file (or anyone else's) says whose it is.
        if (row.sender.isEmpty()) return row.name;
        return row.name + QStringLiteral("（") + StringTable::Format(StringId::kFromSender, {row.sender}) + u'）';
    case kSizeColumn:
        // Only files show a size; folders and ".." leave the cell empty.
        return row.kind == MailboxRow::kFile ? row.sizeText : QString();
    case kTypeColumn:
        return row.typeText;
    case kTimeColumn:
        return row.timeText;
    default:
        return {};
    }
}

QIcon MailboxListModel::IconOf(const MailboxRow& row) const {
    if (row.kind == MailboxRow::kParent) return parentIcon_;
    if (row.kind == MailboxRow::kFolder) return folderIcon_;
    return row.encrypted ? lockedFileIcon_ : fileIcon_;
}

QVariant MailboxListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static constexpr StringId kHeaders[] = {StringId::kNameColumn, StringId::kSizeColumn,
                                            StringId::kTypeColumn, StringId::kModifiedColumn};
    // The headers follow the order of the Column enum; any other section has no header.
    if (section < 0 || section >= kColumnCount) return {};
    return StringTable::Text(kHeaders[section]);
}

Qt::ItemFlags MailboxListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The ".." row can be selected but never dragged.
    if (index.row() > 0) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList MailboxListModel::mimeTypes() const {
    return {QString::fromLatin1(MailboxDragData::kMimeType)};
}

QMimeData* MailboxListModel::mimeData(const QModelIndexList& indexes) const {
    // A folder and a complete file travel; incomplete files do not. Rows not read yet go as
    // rows of the folder, with every other row of the selection, for the pane to resolve.
    std::set<int> rows;
    // The view gives one index per selected cell, so the set counts a row once across its four
    // columns and keeps the rows in order.
    for (const QModelIndex& index : indexes) {
        if (index.row() > 0) rows.insert(index.row());
    }
    std::vector<std::u16string> paths;
    bool unread = false;
    for (const int listRow : rows) {
        const MailboxRow* row = RowAt(listRow);
        unread = unread || !row;
        // Unreadable, incomplete and pathless rows are left out of the path list, but an unread
        // row still marks the drag as unread.
        if (!row || !row->readable || !row->valid || row->path.empty()) continue;
        paths.push_back(row->path);
    }
    // When every selected row has been read, or no folder path is known, only the paths travel. If
    // none are left, there is no drag data. release hands ownership of the data to the caller.
    if (!unread || folderPath_.empty()) {
        if (paths.empty()) return nullptr;
        return MailboxDragData::Make(paths).release();
    }
    std::unique_ptr<QMimeData> data = MailboxDragData::Make(paths);
    MailboxDragData::Rows selected{folderPath_, {}};
    // Every selected row goes into the rows format, read or not, as its child index. The receiving
    // pane can then rebuild the whole selection; the read paths still travel in the first format.
    for (const int listRow : rows) selected.childIndexes.push_back(listRow - 1);
    MailboxDragData::AddRows(*data, selected);
    return data.release();
}

}  // namespace harbolinth
