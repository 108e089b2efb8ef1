#pragma once

#include "app/dialogs/PasswordDialog.h"

namespace harbolinth {

// The password of an encrypted download. "确定" keeps the dialog open, with a message
// through the prompter, until the password has 6 to 255 characters; then it closes with 1
// and Password() holds it. The file's name, when given, is shown (as plain text: it came by
// mail) so the user knows which download asks.
class InputPswDlg : public PasswordDialog {
    Q_OBJECT

public:
    InputPswDlg(QWidget* owner, Prompter& prompter, const QString& fileName);

protected:
    void Confirm(int id) override;
};

}  // namespace harbolinth
