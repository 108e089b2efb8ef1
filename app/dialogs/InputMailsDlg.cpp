/*
 * Asks for the mail's recipients as addresses separated by ';' in an editable combo box. The
 * friends list from the settings folders appears both as the combo's items and in a list below.
 * Typing the last address selects the first friend whose entry starts with it. Picking a friend in
 * the list replaces that last address with the friend's and adds ';'. The flag selectingFromText_
 * keeps these two rules from triggering each other. Confirm checks the input, merges its addresses
 * into the saved friends list and keeps them as the recipients.
 */
#include "app/dialogs/InputMailsDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/Prompter.h"
#include "app/dialogs/StringTable.h"
#include "app/dialogs/PlainLabel.h"
#include "config/FriendsList.h"

namespace harbolinth {

InputMailsDlg::InputMailsDlg(QWidget* owner, Prompter& prompter, SettingsFolders folders)
    : DialogFrame(owner, StringTable::Text(StringId::kRecipientsTitle)),
      prompter_(prompter),
      folders_(std::move(folders)),
      addresses_(new QComboBox(this)),
      friends_(new QListWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel::Make(this, StringTable::Text(StringId::kRecipientsLabel)));
    addresses_->setObjectName(QStringLiteral("addresses"));
    addresses_->setEditable(true);
    // NoInsert keeps Enter from adding the typed text as a new combo item.
    addresses_->setInsertPolicy(QComboBox::NoInsert);
    // Typing selects in the list below; the text itself is never completed for the user.
    addresses_->setCompleter(nullptr);
    addresses_->lineEdit()->setMaxLength(kMaxCharacters);
    addresses_->view()->setMinimumWidth(180);
    layout->addWidget(addresses_);
    friends_->setObjectName(QStringLiteral("friends"));
    friends_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(friends_);
    QHBoxLayout* buttons = AddButtonRow(layout);
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kOk)->setDefault(true);
    AddButton(buttons, StringTable::Text(StringId::kCancel), DialogResult::kCancel);

    std::vector<std::string> friends;
    FriendsList(folders_).LoadFriends(friends);
    for (const std::string& address : friends) {
        // An element of the file that is not a "Name" gives an empty entry: nothing to offer.
        if (address.empty()) continue;
        const QString text = QString::fromStdString(address);
        addresses_->addItem(text);
        // Addresses came from earlier input or the file; list items never read markup.
        friends_->addItem(text);
    }
    // Starts with the first friend in the text, so pressing OK without changes sends to that
    // friend.
    if (addresses_->count() > 0) addresses_->setCurrentIndex(0);

    // Only what the user does: the dialog's own changes to the text or the selection must
    // not start the other rule again.
    connect(addresses_->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { SelectFriendBeginningWith(AddressBeingTyped(text)); });
    connect(friends_, &QListWidget::itemSelectionChanged, this, [this] {
        if (!selectingFromText_) TakeChosenFriend();
    });
    setMinimumWidth(320);
}

QString InputMailsDlg::AddressBeingTyped(const QString& text) {
    return text.mid(text.lastIndexOf(u';') + 1);
}

QString InputMailsDlg::WithChosen(const QString& text, const QString& address) {
    return text.left(text.lastIndexOf(u';') + 1) + address + u';';
}

void InputMailsDlg::SelectFriendBeginningWith(const QString& typed) {
    selectingFromText_ = true;
    friends_->clearSelection();
    friends_->setCurrentRow(-1);
    for (int row = 0; row < friends_->count(); ++row) {
        // A case-sensitive prefix match where the first match wins; an empty typed part matches
        // the first friend.
        if (friends_->item(row)->text().startsWith(typed)) {
            friends_->setCurrentRow(row);
            break;
        }
    }
    selectingFromText_ = false;
}

void InputMailsDlg::TakeChosenFriend() {
    const QList<QListWidgetItem*> chosen = friends_->selectedItems();
    if (chosen.isEmpty()) return;
    addresses_->setEditText(WithChosen(addresses_->currentText(), chosen.front()->text()));
}

void InputMailsDlg::Confirm(int id) {
    const std::string input = addresses_->currentText().toStdString();
    // Unacceptable input shows a message through the prompter and keeps the dialog open for
    // correction.
    if (!FriendsList::IsAcceptableInput(input)) {
        prompter_.Message(this, StringTable::Text(StringId::kBadAddress));
        addresses_->setFocus();
        return;
    }
    FriendsList file(folders_);
    std::vector<std::string> friends;
    file.LoadFriends(friends);
    // The file is loaded again just before adding, so the save keeps what the file holds plus the
    // addresses of this input.
    FriendsList::AddFromInput(input, friends);
    file.SaveFriends(friends);
    recipients_.clear();
    // The recipients come from the input alone, not from the whole friends list.
    FriendsList::AddFromInput(input, recipients_);
    Finish(id);
}

}  // namespace harbolinth
