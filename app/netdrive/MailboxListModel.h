#pragma once

#include <QAbstractTableModel>
#include <QIcon>

#include <functional>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "app/netdrive/MailboxRow.h"

class QMimeData;

namespace harbolinth {

// The mailbox pane's list: row 0 is "..", row n > 0 child n - 1 of the folder on show.
// It never holds the whole folder: rows are read from the mailbox tree on the worker in
// blocks around what is drawn, and at most kMaxBlocks blocks are kept. A row that has not
// come yet is drawn empty and filled when it arrives.
class MailboxListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column : int { kNameColumn = 0, kSizeColumn, kTypeColumn, kTimeColumn, kColumnCount };
    // Extra roles: the row's name without the sender, and whether it counts for commands.
    enum Role : int { kNameRole = Qt::UserRole + 1, kValidRole, kKindRole, kPathRole };

    static constexpr int kBlockRows = 64;
    static constexpr int kMaxBlocks = 48;

    // Asked on the window thread to read children first ... first+count-1 for the listing
    // `generation`; the answer comes back through StoreRows.
    using RowRequest = std::function<void(int generation, int first, int count)>;

    explicit MailboxListModel(RowRequest request, QObject* parent = nullptr);

    // A new listing of the folder at folderPath: children in all; every row is read again.
    void Reset(int containers, int items, std::u16string folderPath = {});
    int Generation() const { return generation_; }
    int Children() const { return children_; }
    void StoreRows(int generation, int first, std::vector<MailboxRow> rows);

    // The row of a list row (> 0) when it has been read; null otherwise.
    const MailboxRow* RowAt(int listRow) const;
    // The row of a list row, read or not, for commands.
    MailboxRowRef RefAt(int listRow) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // Blocks read so far and still kept (tests: the model never holds everything).
    int KeptBlocks() const { return static_cast<int>(blocks_.size()); }

signals:
    // A row's read state changed (the command states may follow).
    void rowsArrived();

private:
    const MailboxRow* Find(int child) const;
    void Request(int block) const;
    QVariant Display(const MailboxRow& row, int column) const;
    QIcon IconOf(const MailboxRow& row) const;

    RowRequest request_;
    std::u16string folderPath_;
    int generation_ = 0;
    int children_ = 0;
    // Blocks by number, and their use order (front: most recent) for eviction.
    mutable std::map<int, std::vector<MailboxRow>> blocks_;
    mutable std::list<int> used_;
    mutable std::set<int> asked_;
    MailboxRow parentRow_;
    QIcon folderIcon_;
    QIcon fileIcon_;
    QIcon lockedFileIcon_;
    QIcon parentIcon_;
};

}  // namespace harbolinth
