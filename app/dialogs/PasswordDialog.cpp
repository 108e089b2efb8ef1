/*
 * Holds the parts both password dialogs share: the hidden field, the two buttons and the verdict
 * handling. Derived constructors build their layouts around PasswordField() and call
 * AddOkAndCancel; their Confirm overrides pass a rule verdict to FinishIfAccepted.
 */
#include "app/dialogs/PasswordDialog.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/PasswordEdit.h"
#include "app/dialogs/Prompter.h"
#include "app/dialogs/StringTable.h"

namespace harbolinth {

PasswordDialog::PasswordDialog(QWidget* owner, const QString& title, Prompter& prompter)
    : DialogFrame(owner, title),
      prompter_(prompter),
      password_(PasswordEdit::Make(this, QStringLiteral("password"))) {}

std::string PasswordDialog::Password() const { return password_->text().toStdString(); }

void PasswordDialog::AddOkAndCancel(QBoxLayout* layout) {
    QHBoxLayout* buttons = AddButtonRow(layout);
    // As the default button, "确定" is pressed by Enter.
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kOk)->setDefault(true);
    AddButton(buttons, StringTable::Text(StringId::kCancel), DialogResult::kCancel);
}

void PasswordDialog::FinishIfAccepted(ArchivePasswordRule::Verdict verdict, int id) {
    if (verdict == ArchivePasswordRule::Verdict::kAccepted) {
        Finish(id);
        return;
    }
    // Finish is not called, so the dialog stays open; focus returns to the field for a new try.
    prompter_.Message(this, QString::fromUtf8(ArchivePasswordRule::Text(verdict)));
    password_->setFocus();
}

}  // namespace harbolinth
