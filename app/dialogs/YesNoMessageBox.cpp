#include "app/dialogs/YesNoMessageBox.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/MessageBody.h"
#include "app/dialogs/StringTable.h"

namespace harbolinth {

YesNoMessageBox::YesNoMessageBox(QWidget* owner, const QString& text, const QString& title)
    : DialogFrame(owner, title) {
    SetCancelResult(DialogResult::kNo);
    auto* layout = new QVBoxLayout(this);
    MessageBody::Add(layout, this, QStyle::SP_MessageBoxQuestion, text);
    auto* buttons = new QDialogButtonBox(this);
    layout->addWidget(buttons);
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kYes)->setDefault(true);
    // "取消" answers no rather than cancelling a larger action.
    QPushButton* no = buttons->addButton(StringTable::Text(StringId::kCancel),
                                         QDialogButtonBox::RejectRole);
    connect(no, &QPushButton::clicked, this, [this] { Finish(DialogResult::kNo); });
}

}  // namespace harbolinth
