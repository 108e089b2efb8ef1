/*
 * Makes a parented label whose text is always shown literally.
 */
#include "app/dialogs/PlainLabel.h"

#include <QLabel>

namespace harbolinth {

QLabel* PlainLabel::Make(QWidget* owner, const QString& text, const QString& objectName) {
    auto* label = new QLabel(owner);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // An empty objectName leaves the label's name unset.
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

}  // namespace harbolinth
