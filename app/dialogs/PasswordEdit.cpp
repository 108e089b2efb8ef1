/*
 * Makes a parented line edit for passwords, with echo hidden and input method help turned off.
 */
#include "app/dialogs/PasswordEdit.h"

#include <QLineEdit>

namespace harbolinth {

QLineEdit* PasswordEdit::Make(QWidget* owner, const QString& objectName) {
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(objectName);
    edit->setEchoMode(QLineEdit::Password);
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
    // This cap only limits typing; the allowed length is judged on confirm.
    edit->setMaxLength(1024);
    return edit;
}

}  // namespace harbolinth
