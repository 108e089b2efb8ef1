/*
 * Builds the question box: kNo is set first as the cancel result, MessageBody adds the question
 * icon and the text, and the button row holds the default "确定" button for kYes and a "取消" button
 * for kCancel.
 */
#include "app/dialogs/YesNoMessageBox.h"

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
    QHBoxLayout* buttons = AddButtonRow(layout);
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kYes)->setDefault(true);
    // "取消" answers no, as closing the question does.
    AddButton(buttons, StringTable::Text(StringId::kCancel), DialogResult::kCancel);
}

}  // namespace harbolinth
