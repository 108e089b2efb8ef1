/*
 * A table model for the local list that caches rows in blocks of kBlockRows, keyed by block
 * number. When data() meets a row that is not cached, Request passes that block's range to the
 * block-request callback once. SetRows later stores the answer only if its generation still
 * matches, then Evict trims the cache to kMaxBlocks around the block just filled. Reset starts a
 * new generation and clears both the cache and the pending requests, so late answers from an older
 * listing are dropped. Row 0 is a fixed ".." row, and an optional last row stands for a folder
 * being named. Drags and drops go through callbacks set by the owner.
 */
#include "app/localdrive/LocalListModel.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/dialogs/StringTable.h"
#include "store/ContainerInfo.h"

namespace harbolinth {

namespace {

constexpr int kIconSize = 16;

// Row 1 is the first child, so rows 1 to 32 form block 0 and rows 33 to 64 form block 1. For
// example, row 33 gives 32 / 32 = block 1, and FirstRowOf(1) gives 33 back. Callers pass only rows
// of 1 or more.
int BlockOf(int row) { return (row - 1) / LocalListModel::kBlockRows; }
int FirstRowOf(int block) { return 1 + block * LocalListModel::kBlockRows; }

// A small padlock in the lower right corner, as the mailbox pane marks encrypted files.
QIcon WithLock(const QIcon& base) {
    // If the base icon yields no pixmap, the padlock is drawn on a transparent 16 by 16 square, so
    // it still shows.
    QPixmap pixmap = base.pixmap(kIconSize, kIconSize);
    if (pixmap.isNull()) {
        pixmap = QPixmap(kIconSize, kIconSize);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates are in the 16 by 16 pixmap: the body spans x 7.5 to 15.5 and y 9.5 to 15.5,
    // which is the lower right corner.
    const QRectF body(7.5, 9.5, 8, 6);
    painter.setPen(QPen(QColor(90, 70, 10), 1.2));
    painter.setBrush(Qt::NoBrush);
    // This arc is the shackle. Qt measures angles in sixteenths of a degree, so 180 * 16 draws the
    // upper half of the ellipse, ending just above the body.
    painter.drawArc(QRectF(9, 5.5, 5, 7), 0, 180 * 16);
    painter.setBrush(QColor(230, 180, 40));
    painter.drawRoundedRect(body, 1, 1);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

LocalListModel::LocalListModel(QObject* parent) : QAbstractTableModel(parent) {}

void LocalListModel::SetDrop(DropTest test, DropHandler handler) {
    dropTest_ = std::move(test);
    dropHandler_ = std::move(handler);
}

// The reset signals surround the changes so that views drop every index of the old listing. A
// negative count is clamped to 0. Clearing requested_ lets blocks that were asked for the old
// generation be asked again.
void LocalListModel::Reset(int generation, int children) {
    beginResetModel();
    generation_ = generation;
    children_ = std::max(children, 0);
    newFolderRow_ = false;
    blocks_.clear();
    requested_.clear();
    endResetModel();
}

void LocalListModel::SetRows(int generation, int first, std::vector<LocalRow> rows) {
    // Answers for another generation are dropped, and so is a first row of 0, because the ".." row
    // is never fetched. The pending mark is erased even when the rows are empty, so the next draw
    // of those rows asks again.
    if (generation != generation_ || first < 1) return;
    const int block = BlockOf(first);
    requested_.erase(block);
    if (rows.empty()) return;  // skipped by the worker: asked again when drawn again
    const int count = static_cast<int>(rows.size());
    // The block is found from `first`, so the rows are stored as that block's content. Eviction is
    // centred on this block, so it survives the trim.
    blocks_[block].rows = std::move(rows);
    Evict(block);
    emit dataChanged(index(first, 0), index(first + count - 1, kColumnCount - 1));
}

void LocalListModel::SetNewFolderRow(bool shown) {
    if (shown == newFolderRow_) return;
    // NewFolderRow depends only on children_, so it is the same row before and after the flag
    // changes. The insert and remove signals surround the flag so rowCount moves by exactly one.
    const int row = NewFolderRow();
    if (shown) {
        beginInsertRows({}, row, row);
        newFolderRow_ = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        newFolderRow_ = false;
        endRemoveRows();
    }
}

const LocalRow* LocalListModel::Row(int row) const {
    if (row < 1 || row > children_) return nullptr;
    const auto found = blocks_.find(BlockOf(row));
    if (found == blocks_.end()) return nullptr;
    // Example: row 40 lies in block 1, which starts at row 33, so it is entry 7. A block shorter
    // than its range, such as a folder's last block, gives null past its end.
    const size_t at = static_cast<size_t>(row - FirstRowOf(found->first));
    return at < found->second.rows.size() ? &found->second.rows[at] : nullptr;
}

void LocalListModel::Request(int block) const {
    // Each block is asked for at most once until it is answered or the model is reset. Without a
    // callback, nothing is asked and nothing is marked.
    if (requested_.count(block) || !blockRequest_) return;
    requested_[block] = true;
    const int first = FirstRowOf(block);
    // The last block may be short: with 40 children, block 1 starts at row 33 and asks for min(32,
    // 8) = 8 rows. A block past the last child is marked but sends nothing.
    const int count = std::min(kBlockRows, children_ - first + 1);
    if (count > 0) blockRequest_(generation_, first, count);
}

// Keeps the cache bounded: the blocks farthest from the one just used go first.
void LocalListModel::Evict(int keepNear) const {
    while (static_cast<int>(blocks_.size()) > kMaxBlocks) {
        const auto first = blocks_.begin();
        const auto last = std::prev(blocks_.end());
        // std::map is ordered, so these are the lowest and highest block numbers. The one farther
        // from keepNear goes, and a tie drops the lowest. The block keepNear itself is never the
        // farther one while other blocks remain.
        if (std::abs(first->first - keepNear) >= std::abs(last->first - keepNear)) {
            blocks_.erase(first);
        } else {
            blocks_.erase(last);
        }
    }
}

int LocalListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // The count is the children, plus the ".." row, plus the row being named. For example, 40
    // children while a folder is being named gives 42 rows, and the new row is 41.
    return children_ + 1 + (newFolderRow_ ? 1 : 0);
}

int LocalListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant LocalListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int rowNumber = index.row();
    static const LocalRow parentRow = ParentRow();
    // Only the kind of this row is set, so it draws with a folder icon and whatever the other
    // fields default to.
    static const LocalRow newFolder = [] {
        LocalRow row;
        row.kind = LocalRow::kFolder;
        return row;
    }();
    const LocalRow* row = nullptr;
    if (rowNumber == 0) {
        row = &parentRow;
    } else if (newFolderRow_ && rowNumber == NewFolderRow()) {
        row = &newFolder;
    } else {
        row = Row(rowNumber);
        if (!row) {
            // A missing row draws empty and its block is asked for. The dataChanged emitted by
            // SetRows redraws it once the rows arrive.
            Request(BlockOf(rowNumber));
            return {};
        }
    }
    switch (role) {
        case Qt::DisplayRole:
            return Display(*row, index.column());
        case Qt::EditRole:
            return index.column() == kName ? row->name : QVariant();
        case Qt::DecorationRole:
            return index.column() == kName ? QVariant(Icon(*row)) : QVariant();
        case Qt::ToolTipRole:
            // No tooltip is shown for the ".." row or for unreadable rows.
            return rowNumber > 0 && row->IsReadable() ? QVariant(Tip(*row)) : QVariant();
        case Qt::ForegroundRole:
            // Invalid rows are drawn in the palette's disabled text colour.
            if (!row->valid) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == kSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
    }
}

QVariant LocalListModel::Display(const LocalRow& row, int column) const {
    switch (column) {
        case kName:
            return row.name;
        case kSize:
            return row.kind == LocalRow::kFile ? ListSizeText(row.size) : QString();
        case kType:
            // The type column stays blank for ".." and for unreadable rows.
            return row.kind == LocalRow::kParent || !row.IsReadable() ? QString() : TypeText(row);
        case kTime:
            return row.timeText;
        default:
            return {};
    }
}

QString LocalListModel::TypeText(const LocalRow& row) const {
    if (row.kind != LocalRow::kFile) return StringTable::Text(StringId::kFolderType);
    static QMimeDatabase types;
    // The MIME type is matched by extension only, so the file itself is never read.
    const QMimeType type = types.mimeTypeForFile(row.name, QMimeDatabase::MatchExtension);
    if (!type.isDefault() && !type.comment().isEmpty()) return type.comment();
    const qsizetype dot = row.name.lastIndexOf(u'.');
    // Requiring dot > 0 means a name that has no dot, or whose only dot leads, gets no extension.
    // For example, "a.xyz" with no known type gives "XYZ" plus the suffix, and trimmed() drops any
    // spaces left at the ends.
    const QString extension = dot > 0 ? row.name.mid(dot + 1).toUpper() : QString();
    return (extension + StringTable::Text(StringId::kFileTypeSuffix)).trimmed();
}

QIcon LocalListModel::Icon(const LocalRow& row) const {
    // Icons are cached under a key: "folder", "computer", "drive", or the MIME name with "+lock"
    // added for encrypted files.
    const QFileIconProvider& provider = iconProvider_;
    QString key;
    QIcon icon;
    if (row.kind == LocalRow::kParent || row.kind == LocalRow::kFolder) {
        key = QStringLiteral("folder");
        if (!iconCache_.contains(key)) iconCache_[key] = provider.icon(QFileIconProvider::Folder);
    } else if (row.kind == LocalRow::kComputer) {
        key = QStringLiteral("computer");
        if (!iconCache_.contains(key)) iconCache_[key] = provider.icon(QFileIconProvider::Computer);
    } else {
        static QMimeDatabase types;
        const QMimeType type = types.mimeTypeForFile(row.name, QMimeDatabase::MatchExtension);
        key = type.name() + (row.encrypted ? QStringLiteral("+lock") : QString());
        if (!iconCache_.contains(key)) {
            // The theme icon is tried for the type's own icon name, then for its generic name,
            // then the provider's plain file icon is used.
            QIcon base = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
            if (base.isNull()) base = provider.icon(QFileIconProvider::File);
            iconCache_[key] = row.encrypted ? WithLock(base) : base;
        }
    }
    // A root folder takes the drive icon instead of the folder icon.
    if (row.kind == LocalRow::kFolder && row.containerKind == kContainerKindRoot) {
        key = QStringLiteral("drive");
        if (!iconCache_.contains(key)) iconCache_[key] = provider.icon(QFileIconProvider::Drive);
    }
    icon = iconCache_.value(key);
    return icon;
}

// Tips are drawn as rich text, so every name in them is escaped.
QString LocalListModel::Tip(const LocalRow& row) const {
    QStringList lines{StringTable::Text(StringId::kNameColumn) + QStringLiteral(": ") + row.name,
                      StringTable::Text(StringId::kTypeColumn) + QStringLiteral(": ") + TypeText(row)};
    if (row.kind == LocalRow::kFile) {
        lines << StringTable::Text(StringId::kSizeColumn) + QStringLiteral(": ") + ListSizeText(row.size)
              << StringTable::Text(StringId::kModifiedColumn) + QStringLiteral(": ") + row.timeText;
    }
    // The joined lines are escaped as a whole. The pre white-space style keeps the '\n' line
    // breaks when the tip is drawn as rich text.
    return QStringLiteral("<p style='white-space:pre'>") + lines.join(u'\n').toHtmlEscaped() + QStringLiteral("</p>");
}

QVariant LocalListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case kName:
            return StringTable::Text(StringId::kNameColumn);
        case kSize:
            return StringTable::Text(StringId::kSizeColumn);
        case kType:
            return StringTable::Text(StringId::kTypeColumn);
        case kTime:
            return StringTable::Text(StringId::kModifiedColumn);
        default:
            return {};
    }
}

Qt::ItemFlags LocalListModel::flags(const QModelIndex& index) const {
    // Drops land in the folder on show, wherever the pointer is.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled |
                          Qt::ItemNeverHasChildren;
    // The ".." row can be selected and can take drops, but it is neither editable nor draggable.
    if (index.row() == 0) return flags;
    flags |= Qt::ItemIsEditable;
    const LocalRow* row = Row(index.row());
    // Only rows that have arrived, are readable and are valid can be dragged. The row being named
    // has no cached row, so it is editable but never draggable.
    if (row && row->IsReadable() && row->valid) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList LocalListModel::mimeTypes() const {
    // This is the same text as kMailboxUriListMime.
    return {QStringLiteral("application/x-harbolinth-uri-list")};
}

QMimeData* LocalListModel::mimeData(const QModelIndexList& indexes) const {
    // Each selected row arrives once per column. The set removes duplicates, sorts the rows and
    // leaves out row 0. For example, 2 rows across 4 columns give 8 indexes but 2 rows.
    if (!dragData_) return nullptr;
    std::set<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.row() > 0) rows.insert(index.row());
    }
    return dragData_(std::vector<int>(rows.begin(), rows.end()));
}

Qt::DropActions LocalListModel::supportedDropActions() const { return Qt::CopyAction; }
Qt::DropActions LocalListModel::supportedDragActions() const { return Qt::CopyAction; }

bool LocalListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                     const QModelIndex&) const {
    // Only copies are taken. The target row, column and parent are ignored, so a drop always lands
    // in the folder on show.
    return action == Qt::CopyAction && data && dropTest_ && dropTest_(data);
}

bool LocalListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent) {
    // The same test is run again here, because this call does not depend on canDropMimeData having
    // been asked first.
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    return dropHandler_ && dropHandler_(data);
}

}  // namespace harbolinth
