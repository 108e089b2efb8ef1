#pragma once

#include <QStyledItemDelegate>

namespace harbolinth {

// Draws the transfer list's pictures: the direction arrow, the status picture and the
// progress bar. The texts themselves come from the items (always plain text).
class TransferRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Item data the delegate reads besides the display text.
    static constexpr int kStatusRole = Qt::UserRole + 1;    // TransferStatus as int, column 2
    static constexpr int kProgressRole = Qt::UserRole + 2;  // progress text, column 3
    static constexpr int kDownloadRole = Qt::UserRole + 3;  // bool, column 0

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void PaintArrow(QPainter* painter, const QRect& cell, bool down) const;
    void PaintStatus(QPainter* painter, const QRect& cell, int status) const;
    void PaintBar(QPainter* painter, const QStyleOptionViewItem& option, int percent,
                  const QString& text) const;
};

}  // namespace harbolinth
