/*
 * Builds the information box: MessageBody adds the information icon and the text to a vertical
 * layout, and the button row below holds a single default "确定" button that ends the box with
 * DialogResult::kOk.
 */
#include "app/dialogs/VipMessageBox.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/MessageBody.h"
#include "app/dialogs/StringTable.h"

namespace harbolinth {

VipMessageBox::VipMessageBox(QWidget* owner, const QString& text, const QString& title)
    : DialogFrame(owner, title) {
    auto* layout = new QVBoxLayout(this);
    MessageBody::Add(layout, this, QStyle::SP_MessageBoxInformation, text);
    QHBoxLayout* buttons = AddButtonRow(layout);
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kOk)->setDefault(true);
}

}  // namespace harbolinth
