#include "app/dialogs/SetPswDlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/PasswordEdit.h"
#include "app/dialogs/Prompter.h"
#include "app/dialogs/StringTable.h"
#include "app/dialogs/PlainLabel.h"
#include "config/ArchivePasswordRule.h"

namespace harbolinth {

SetPswDlg::SetPswDlg(QWidget* owner, Prompter& prompter)
    : DialogFrame(owner, StringTable::Text(StringId::kSetPasswordTitle)),
      prompter_(prompter),
      password_(PasswordEdit::Make(this, QStringLiteral("password"))),
      confirmation_(PasswordEdit::Make(this, QStringLiteral("confirmation"))) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kPasswordLabel)), password_);
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kPasswordConfirmLabel)),
                 confirmation_);
    QLabel* note = PlainLabel::Make(this, StringTable::Text(StringId::kPasswordNote));
    note->setWordWrap(true);
    layout->addWidget(note);
    QHBoxLayout* buttons = AddButtonRow(layout);
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kOk)->setDefault(true);
    AddButton(buttons, StringTable::Text(StringId::kCancel), DialogResult::kCancel);
    setMinimumWidth(340);
}

std::string SetPswDlg::Password() const { return password_->text().toStdString(); }

void SetPswDlg::Confirm(int id) {
    const auto verdict = ArchivePasswordRule::Check(password_->text().toStdString(),
                                                    confirmation_->text().toStdString());
    if (verdict != ArchivePasswordRule::Verdict::kAccepted) {
        prompter_.Message(this, QString::fromUtf8(ArchivePasswordRule::Text(verdict)));
        password_->setFocus();
        return;
    }
    Finish(id);
}

}  // namespace harbolinth
