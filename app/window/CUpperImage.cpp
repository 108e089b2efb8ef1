/*
 * Draws the banner: a strip of fixed height with a left-to-right gradient, the title in enlarged
 * bold at the left and the user name at the right, both in white plain text. SetUserName replaces
 * the right-hand label and repaints.
 */
#include "app/window/CUpperImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

#include "app/dialogs/StringTable.h"

namespace harbolinth {
namespace {

constexpr int kHeight = 52;

}  // namespace

CUpperImage::CUpperImage(QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), user_(new QLabel(this)) {
    setObjectName("upperImage");
    setFixedHeight(kHeight);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(StringTable::Text(StringId::kBannerTitle));
    QFont titleFont = title_->font();
    // 1.4 times the label's own point size; for example, 10 pt becomes 14 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    user_->setObjectName("bannerUser");
    user_->setTextFormat(Qt::PlainText);
    for (QLabel* label : {title_, user_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(title_);
    // The stretch pushes the user name to the right edge.
    layout->addStretch(1);
    layout->addWidget(user_);
}

void CUpperImage::SetUserName(const QString& address) {
    user_->setText(address);
    update();
}

QString CUpperImage::UserName() const {
    return user_->text();
}

void CUpperImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The gradient spans the full current width and is rebuilt at each paint, so it follows
    // resizes.
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, QColor(0x1F, 0x5F, 0xA8));
    gradient.setColorAt(1, QColor(0x3C, 0x8D, 0xD8));
    painter.fillRect(rect(), gradient);
}

}  // namespace harbolinth
