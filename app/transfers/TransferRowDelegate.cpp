#include "app/transfers/TransferRowDelegate.h"

#include <QApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>

#include "app/transfers/core/TransferStatus.h"

namespace harbolinth {

namespace {

constexpr int kPictureSide = 14;
// Room for the progress bar and its text.
constexpr int kRowHeight = 22;

QRect CentredSquare(const QRect& cell, int side) {
    return QRect(cell.x() + (cell.width() - side) / 2, cell.y() + (cell.height() - side) / 2, side,
                 side);
}

}  // namespace

void TransferRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    const int column = index.column();
    const QString progress = column == 3 ? index.data(kProgressRole).toString() : QString();
    bool number = false;
    const int percent = progress.toInt(&number);
    const bool bar = number && progress != transfer_status::kDone;
    if (column != 0 && column != 2 && !bar) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The selection's background, without the text that the picture stands for.
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    if (column == 0) PaintArrow(painter, option.rect, index.data(kDownloadRole).toBool());
    if (column == 2) PaintStatus(painter, option.rect, index.data(kStatusRole).toInt());
    if (bar) PaintBar(painter, option, percent, index.data(Qt::DisplayRole).toString());
}

QSize TransferRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), kRowHeight));
    return size;
}

void TransferRowDelegate::PaintArrow(QPainter* painter, const QRect& cell, bool down) const {
    const QRectF box = CentredSquare(cell, kPictureSide);
    const qreal mid = box.center().x();
    const qreal shaft = box.width() / 6;
    QPolygonF arrow;
    if (down) {
        arrow << QPointF(mid - shaft, box.top()) << QPointF(mid + shaft, box.top())
              << QPointF(mid + shaft, box.center().y()) << QPointF(box.right(), box.center().y())
              << QPointF(mid, box.bottom()) << QPointF(box.left(), box.center().y())
              << QPointF(mid - shaft, box.center().y());
    } else {
        arrow << QPointF(mid - shaft, box.bottom()) << QPointF(mid + shaft, box.bottom())
              << QPointF(mid + shaft, box.center().y()) << QPointF(box.right(), box.center().y())
              << QPointF(mid, box.top()) << QPointF(box.left(), box.center().y())
              << QPointF(mid - shaft, box.center().y());
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(down ? QColor(0x2e, 0x7d, 0x32) : QColor(0x15, 0x65, 0xc0));
    painter->drawPolygon(arrow);
    painter->restore();
}

void TransferRowDelegate::PaintStatus(QPainter* painter, const QRect& cell, int status) const {
    const QRectF box = CentredSquare(cell, kPictureSide);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (static_cast<TransferStatus>(status)) {
        case TransferStatus::Running: {
            QPolygonF play;
            play << box.topLeft() + QPointF(2, 1) << QPointF(box.right() - 1, box.center().y())
                 << box.bottomLeft() + QPointF(2, -1);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(0x15, 0x65, 0xc0));
            painter->drawPolygon(play);
            break;
        }
        case TransferStatus::Paused: {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(0xef, 0x8f, 0x00));
            const qreal bar = box.width() / 3.5;
            painter->drawRect(QRectF(box.left() + 1, box.top() + 1, bar, box.height() - 2));
            painter->drawRect(QRectF(box.right() - 1 - bar, box.top() + 1, bar, box.height() - 2));
            break;
        }
        case TransferStatus::NetworkError:
        case TransferStatus::Error: {
            const bool network = static_cast<TransferStatus>(status) == TransferStatus::NetworkError;
            painter->setPen(Qt::NoPen);
            painter->setBrush(network ? QColor(0xef, 0x6c, 0x00) : QColor(0xc6, 0x28, 0x28));
            painter->drawEllipse(box);
            painter->setPen(QPen(Qt::white, 2));
            if (network) {
                painter->drawLine(QPointF(box.center().x(), box.top() + 3),
                                  QPointF(box.center().x(), box.bottom() - 6));
                painter->drawPoint(QPointF(box.center().x(), box.bottom() - 3));
            } else {
                painter->drawLine(box.topLeft() + QPointF(4, 4), box.bottomRight() - QPointF(4, 4));
                painter->drawLine(box.topRight() + QPointF(-4, 4), box.bottomLeft() + QPointF(4, -4));
            }
            break;
        }
        case TransferStatus::Completed: {
            painter->setPen(QPen(QColor(0x2e, 0x7d, 0x32), 2.5, Qt::SolidLine, Qt::RoundCap,
                                 Qt::RoundJoin));
            QPainterPath check;
            check.moveTo(box.left() + 1, box.center().y());
            check.lineTo(box.left() + box.width() * 0.4, box.bottom() - 2);
            check.lineTo(box.right() - 1, box.top() + 2);
            painter->drawPath(check);
            break;
        }
        case TransferStatus::Pending:
        case TransferStatus::None: break;
    }
    painter->restore();
}

void TransferRowDelegate::PaintBar(QPainter* painter, const QStyleOptionViewItem& option,
                                   int percent, const QString& text) const {
    const QRect frame = option.rect.adjusted(2, 3, -3, -3);
    painter->save();
    painter->setPen(QColor(0x90, 0xa4, 0xae));
    painter->setBrush(QColor(0xf5, 0xf7, 0xf8));
    painter->drawRect(frame);
    const int filledWidth = (frame.width() - 1) * std::clamp(percent, 0, 100) / 100;
    if (filledWidth > 0) {
        QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
        gradient.setColorAt(0, QColor(0x90, 0xca, 0xf9));
        gradient.setColorAt(1, QColor(0x42, 0x8b, 0xd6));
        painter->fillRect(QRect(frame.x() + 1, frame.y() + 1, filledWidth, frame.height() - 1),
                          gradient);
    }
    painter->setPen(option.palette.color(QPalette::Text));
    const QString shown = option.fontMetrics.elidedText(text, Qt::ElideRight, frame.width() - 4);
    painter->drawText(frame, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

}  // namespace harbolinth
