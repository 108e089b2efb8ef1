#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "config/AccountRecord.h"
#include "config/SettingsFolders.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace harbolinth {

class BackgroundWorkers;

// The login dialog: the accounts with a stored password to choose from, their settings from
// "Config.xml", server names suggested while an address is typed, and the connection mode
// (SSL from the first byte; else STARTTLS, required unless logins in the clear are
// allowed). OK checks the fields, stores the password and the account and closes with
// Accepted; Account() then holds what the login uses. Every keyring call runs on a worker;
// the dialog never waits for one.
class CUserDlg : public QDialog {
    Q_OBJECT
public:
    // How the dialog tells the user about a field (a message box titled "提示").
    using Tell = std::function<void(const QString& text)>;

    // presetPassword fills the password of the first account shown when the keyring has none
    // for it (the demo mailbox of run.sh).
    CUserDlg(QWidget* parent, BackgroundWorkers& workers, SettingsFolders folders, Tell tell,
             std::string presetPassword = {});

    AccountRecord Account() const { return chosen_; }

    // What OK finds wrong with the fields, in the order it looks; empty when they are fine.
    // A number that is not one reads as 0.
    static QString CheckFields(const AccountRecord& account);

    // The fields as OK reads them.
    AccountRecord ReadFields() const;
    // Shows an account's settings (not its name or password).
    void ShowSettings(const AccountRecord& account);

    // Whether a keyring call is still under way (tests wait for it).
    bool Busy() const { return pendingCalls_ > 0; }

signals:
    // The user names with a stored password have been listed.
    void usersListed();

public slots:
    void accept() override;

private:
    void BuildLayout();
    void ListUsers();
    void UserSelected(const QString& name);
    void UserTyped(const QString& text);
    void ForgetUser();
    void Stored(const AccountRecord& account);
    void CallStarted();
    void CallEnded();

    BackgroundWorkers& workers_;
    SettingsFolders folders_;
    Tell tell_;
    std::string presetPassword_;
    AccountMap accounts_;
    AccountRecord chosen_;
    int pendingCalls_ = 0;

    QComboBox* user_;
    QLineEdit* password_;
    QLineEdit* pop3Server_;
    QLineEdit* pop3Port_;
    QLineEdit* smtpServer_;
    QLineEdit* smtpPort_;
    QLineEdit* blockSize_;
    QCheckBox* compress_;
    QCheckBox* ssl_;
    QCheckBox* plainLogin_;
    QPushButton* ok_;
    QPushButton* forget_;
};

}  // namespace harbolinth
