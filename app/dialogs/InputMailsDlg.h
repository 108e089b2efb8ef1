#pragma once

#include <string>
#include <vector>

#include "app/dialogs/DialogFrame.h"
#include "config/SettingsFolders.h"

class QComboBox;
class QListWidget;

namespace harbolinth {

class Prompter;

// "输入邮箱号": the addresses files are sent to. The friends list fills the combo box and the
// list below it; typing selects the first friend that begins with the address being typed
// (the text after the last ";"); choosing a friend puts it in place of that text, followed by
// ";". "确定" needs a text with "@" (else a message, and the dialog stays), adds the new
// addresses to the friends list and closes with 1; Recipients() then holds the addresses.
class InputMailsDlg : public DialogFrame {
    Q_OBJECT

public:
    InputMailsDlg(QWidget* owner, Prompter& prompter, SettingsFolders folders);

    const std::vector<std::string>& Recipients() const { return recipients_; }

    static constexpr int kMaxCharacters = 100;

    // The text with the address being typed (after the last ";") replaced by address + ";".
    static QString WithChosen(const QString& text, const QString& address);
    // The address being typed: the text after the last ";".
    static QString AddressBeingTyped(const QString& text);

protected:
    void Confirm(int id) override;

private:
    void SelectFriendBeginningWith(const QString& typed);
    void TakeChosenFriend();

    Prompter& prompter_;
    SettingsFolders folders_;
    QComboBox* addresses_;
    QListWidget* friends_;
    bool selectingFromText_ = false;
    std::vector<std::string> recipients_;
};

}  // namespace harbolinth
