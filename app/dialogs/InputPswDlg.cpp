/*
 * Builds the download password dialog from PasswordDialog's parts: an optional file name row, the
 * prompt label, the hidden field, then "确定" and "取消". Confirming hands the single entry to
 * ArchivePasswordRule::CheckLength and lets FinishIfAccepted close or refuse.
 */
#include "app/dialogs/InputPswDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/dialogs/PlainLabel.h"
#include "app/dialogs/StringTable.h"

namespace harbolinth {

InputPswDlg::InputPswDlg(QWidget* owner, Prompter& prompter, const QString& fileName)
    : PasswordDialog(owner, StringTable::Text(StringId::kInputPasswordTitle), prompter) {
    auto* layout = new QVBoxLayout(this);
    // With an empty name the row is left out, so only the prompt and the field remain.
    if (!fileName.isEmpty()) {
        QLabel* file = PlainLabel::Make(this, fileName, QStringLiteral("fileName"));
        // Wrapping lets a long mailed name break over lines.
        file->setWordWrap(true);
        layout->addWidget(file);
    }
    layout->addWidget(PlainLabel::Make(this, StringTable::Text(StringId::kInputPasswordLabel)));
    layout->addWidget(PasswordField());
    AddOkAndCancel(layout);
    setMinimumWidth(300);
}

void InputPswDlg::Confirm(int id) {
    FinishIfAccepted(ArchivePasswordRule::CheckLength(Password()), id);
}

}  // namespace harbolinth
