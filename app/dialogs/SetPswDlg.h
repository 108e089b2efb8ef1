#pragma once

#include "app/dialogs/PasswordDialog.h"

namespace harbolinth {

// The password of an encrypted upload, typed twice. "确定" keeps the dialog open, with a
// message through the prompter, until the password has 6 to 255 characters and both entries
// agree; then it closes with 1 and Password() holds it.
class SetPswDlg : public PasswordDialog {
    Q_OBJECT

public:
    SetPswDlg(QWidget* owner, Prompter& prompter);

protected:
    void Confirm(int id) override;

private:
    QLineEdit* confirmation_;
};

}  // namespace harbolinth
