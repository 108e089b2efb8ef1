/*
 * Builds the upload password dialog: a two-row form of password and confirmation, a wrapped note,
 * then "确定" and "取消". Confirming hands both entries to ArchivePasswordRule::Check, and
 * PasswordDialog::FinishIfAccepted closes or says why.
 */
#include "app/dialogs/SetPswDlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/dialogs/PasswordEdit.h"
#include "app/dialogs/PlainLabel.h"
#include "app/dialogs/StringTable.h"

namespace harbolinth {

SetPswDlg::SetPswDlg(QWidget* owner, Prompter& prompter)
    : PasswordDialog(owner, StringTable::Text(StringId::kSetPasswordTitle), prompter),
      confirmation_(PasswordEdit::Make(this, QStringLiteral("confirmation"))) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    // PasswordField() is already built by the base constructor, so the form can place it here.
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kPasswordLabel)),
                 PasswordField());
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kPasswordConfirmLabel)),
                 confirmation_);
    QLabel* note = PlainLabel::Make(this, StringTable::Text(StringId::kPasswordNote));
    note->setWordWrap(true);
    layout->addWidget(note);
    AddOkAndCancel(layout);
    setMinimumWidth(340);
}

void SetPswDlg::Confirm(int id) {
    // Both fields are read at confirm time; the verdict, not this dialog, decides whether they
    // must agree.
    FinishIfAccepted(
        ArchivePasswordRule::Check(Password(), confirmation_->text().toStdString()), id);
}

}  // namespace harbolinth
