#pragma once

#include <string>

#include "app/dialogs/DialogFrame.h"

class QLineEdit;

namespace harbolinth {

class Prompter;

// The password of an encrypted upload, typed twice. "确定" keeps the dialog open, with a
// message through the prompter, until the password has 6 to 255 characters and both entries
// agree; then it closes with 1 and Password() holds it.
class SetPswDlg : public DialogFrame {
    Q_OBJECT

public:
    SetPswDlg(QWidget* owner, Prompter& prompter);

    std::string Password() const;

protected:
    void Confirm(int id) override;

private:
    Prompter& prompter_;
    QLineEdit* password_;
    QLineEdit* confirmation_;
};

}  // namespace harbolinth
