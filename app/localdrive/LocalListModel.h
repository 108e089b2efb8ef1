#pragma once

#include <QAbstractTableModel>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <functional>
#include <map>
#include <vector>

#include "app/localdrive/LocalRow.h"

class QMimeData;

namespace harbolinth {

// The rows of the local list, read through the local tree's windowed cache: the model
// holds only the blocks of rows the view has asked for (a bounded number of them), and
// asks the pane to fetch a missing block on its worker. Until it arrives the row draws
// empty. Row 0 is "..", row n > 0 is child n - 1 of the folder on show; while a new
// folder is being named one extra last row stands for it.
class LocalListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kBlockRows = 32;
    static constexpr int kMaxBlocks = 96;

    enum Column { kName = 0, kSize, kType, kTime, kColumnCount };

    // Asked (on the window thread) to fetch rows [first, first + count) of generation.
    using BlockRequest = std::function<void(int generation, int first, int count)>;
    // Turns rows into a drag's data; the local paths of folders and whole files.
    using DragData = std::function<QMimeData*(const std::vector<int>& rows)>;
    // A drop onto the list; true when it was taken.
    using DropHandler = std::function<bool(const QMimeData* data)>;
    using DropTest = std::function<bool(const QMimeData* data)>;

    explicit LocalListModel(QObject* parent);

    void SetBlockRequest(BlockRequest request) { blockRequest_ = std::move(request); }
    void SetDragData(DragData dragData) { dragData_ = std::move(dragData); }
    void SetDrop(DropTest test, DropHandler handler);

    // A new listing: every cached row goes. Children = sub-folders + items.
    void Reset(int generation, int children);
    int Generation() const { return generation_; }
    int Children() const { return children_; }
    // Rows fetched for generation (stale ones are dropped).
    void SetRows(int generation, int first, std::vector<LocalRow> rows);

    // The extra row of a folder being named.
    void SetNewFolderRow(bool shown);
    bool HasNewFolderRow() const { return newFolderRow_; }
    int NewFolderRow() const { return children_ + 1; }

    // The cached row, or null when it has not arrived (never for row 0).
    const LocalRow* Row(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    struct Block {
        std::vector<LocalRow> rows;
    };

    // The icons of folders, the computer, drives and the desktop, also for the path box.
    const QFileIconProvider& IconProvider() const { return iconProvider_; }

private:
    QVariant Display(const LocalRow& row, int column) const;
    QIcon Icon(const LocalRow& row) const;
    QString TypeText(const LocalRow& row) const;
    QString Tip(const LocalRow& row) const;
    void Request(int block) const;
    void Evict(int keepNear) const;

    int generation_ = 0;
    int children_ = 0;
    bool newFolderRow_ = false;
    // Blocks by number; requested ones wait in `requested_`. Mutable: drawing asks for rows.
    mutable std::map<int, Block> blocks_;
    mutable std::map<int, bool> requested_;
    mutable QHash<QString, QIcon> iconCache_;
    QFileIconProvider iconProvider_;
    BlockRequest blockRequest_;
    DragData dragData_;
    DropTest dropTest_;
    DropHandler dropHandler_;
};

}  // namespace harbolinth
