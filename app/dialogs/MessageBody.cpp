/*
 * Builds the shared row of a message box, an icon label beside a text label, and appends it to the
 * caller's layout.
 */
#include "app/dialogs/MessageBody.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/dialogs/PlainLabel.h"

namespace harbolinth {

void MessageBody::Add(QBoxLayout* layout, QWidget* owner, QStyle::StandardPixmap icon,
                      const QString& text) {
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    auto* picture = new QLabel(owner);
    picture->setObjectName(QStringLiteral("picture"));
    // The icon is drawn at the style's own message box icon size, so it matches the platform's
    // boxes.
    const int size = owner->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, owner);
    picture->setPixmap(owner->style()->standardIcon(icon, nullptr, owner).pixmap(size, size));
    // Top alignment keeps the icon beside the first line when the text wraps.
    picture->setAlignment(Qt::AlignTop);
    row->addWidget(picture);
    QLabel* label = PlainLabel::Make(owner, text, QStringLiteral("text"));
    label->setWordWrap(true);
    label->setMinimumWidth(260);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stretch 1 gives the text all spare width; the icon keeps its size.
    row->addWidget(label, 1);
}

}  // namespace harbolinth
