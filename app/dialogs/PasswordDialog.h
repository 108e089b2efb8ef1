#pragma once

#include <string>

#include "app/dialogs/DialogFrame.h"
#include "config/ArchivePasswordRule.h"

class QBoxLayout;
class QLineEdit;

namespace harbolinth {

class Prompter;

// What the two password dialogs share: the hidden password field, "确定" and "取消", and
// the refusal of a password outside the rule with its message, the dialog staying open.
class PasswordDialog : public DialogFrame {
    Q_OBJECT

public:
    std::string Password() const;

protected:
    PasswordDialog(QWidget* owner, const QString& title, Prompter& prompter);

    QLineEdit* PasswordField() const { return password_; }
    void AddOkAndCancel(QBoxLayout* layout);
    // Closes with id when the verdict accepts; otherwise says why through the prompter.
    void FinishIfAccepted(ArchivePasswordRule::Verdict verdict, int id);

private:
    Prompter& prompter_;
    QLineEdit* password_;
};

}  // namespace harbolinth
