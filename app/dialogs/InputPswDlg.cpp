#include "app/dialogs/InputPswDlg.h"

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

InputPswDlg::InputPswDlg(QWidget* owner, Prompter& prompter, const QString& fileName)
    : DialogFrame(owner, StringTable::Text(StringId::kInputPasswordTitle)),
      prompter_(prompter),
      password_(PasswordEdit::Make(this, QStringLiteral("password"))) {
    auto* layout = new QVBoxLayout(this);
    if (!fileName.isEmpty()) {
        QLabel* file = PlainLabel::Make(this, fileName, QStringLiteral("fileName"));
        file->setWordWrap(true);
        layout->addWidget(file);
    }
    layout->addWidget(PlainLabel::Make(this, StringTable::Text(StringId::kInputPasswordLabel)));
    layout->addWidget(password_);
    QHBoxLayout* buttons = AddButtonRow(layout);
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kOk)->setDefault(true);
    AddButton(buttons, StringTable::Text(StringId::kCancel), DialogResult::kCancel);
    setMinimumWidth(300);
}

std::string InputPswDlg::Password() const { return password_->text().toStdString(); }

void InputPswDlg::Confirm(int id) {
    const auto verdict = ArchivePasswordRule::CheckLength(password_->text().toStdString());
    if (verdict != ArchivePasswordRule::Verdict::kAccepted) {
        prompter_.Message(this, QString::fromUtf8(ArchivePasswordRule::Text(verdict)));
        password_->setFocus();
        return;
    }
    Finish(id);
}

}  // namespace harbolinth
