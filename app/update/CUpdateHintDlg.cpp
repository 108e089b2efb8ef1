/*
 * Builds the update hint: a wrapping plain-text question, the description in a read-only
 * plain-text box of at least 360 by 160, and a button row whose yes and no give DialogResult::kOk
 * and kCancel.
 */
#include "app/update/CUpdateHintDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/StringTable.h"

namespace harbolinth {

CUpdateHintDlg::CUpdateHintDlg(QWidget* owner, const QString& description)
    : DialogFrame(owner, StringTable::Text(StringId::kUpdateTitle)) {
    auto* layout = new QVBoxLayout(this);

    question_ = new QLabel(StringTable::Text(StringId::kUpdateAvailable), this);
    question_->setObjectName("question");
    // Plain format keeps the string table's text from being read as rich text.
    question_->setTextFormat(Qt::PlainText);
    question_->setWordWrap(true);
    layout->addWidget(question_);

    // The server's words: shown as they are, never as markup or links.
    description_ = new QPlainTextEdit(this);
    description_->setObjectName("description");
    description_->setReadOnly(true);
    description_->setPlainText(description);
    description_->setMinimumSize(360, 160);
    layout->addWidget(description_);

    QHBoxLayout* buttons = AddButtonRow(layout);
    yes_ = AddButton(buttons, StringTable::Text(StringId::kYesAccel), DialogResult::kOk);
    no_ = AddButton(buttons, StringTable::Text(StringId::kNoAccel), DialogResult::kCancel);
    yes_->setObjectName("yesButton");
    no_->setObjectName("noButton");
    // Yes is the default button, so Enter answers yes.
    yes_->setDefault(true);
}

}  // namespace harbolinth
