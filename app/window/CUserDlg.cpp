/*
 * Runs the login dialog, which collects an account and its mail-server settings. Construction
 * shows provider defaults, reads the saved accounts from the settings file, and lists credential
 * users on a worker, merged with the saved ones. Choosing a user shows its saved settings and
 * fetches its password on a worker, and typing a name may fill in suggested servers. Accepting
 * checks the fields, stores the password on a worker, then saves the account without its password
 * and closes with it kept in chosen_. Each worker call is counted in pendingCalls_ while it runs.
 */
#include "app/window/CUserDlg.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/window/BackgroundWorkers.h"
#include "app/dialogs/StringTable.h"
#include "config/AccountSettings.h"
#include "config/CredentialMap.h"
#include "config/ProviderDefaults.h"

namespace harbolinth {
namespace {

constexpr int kUserNameLimit = 100;
constexpr int kDropDownWidth = 180;
// The highest TCP port; CheckFields rejects anything above it or below 1.
constexpr int32_t kLargestPort = 65535;
// The longest name one folder may have on Linux file systems, in bytes.
constexpr size_t kLongestFolderName = 255;

int32_t ReadNumber(const QLineEdit* edit) {
    bool ok = false;
    const int value = edit->text().toInt(&ok);
    // Empty or non-numeric text reads as 0, which CheckFields then rejects for ports and block
    // size.
    return ok ? value : 0;
}

QLineEdit* DigitsEdit(QWidget* parent, int digits) {
    auto* edit = new QLineEdit(parent);
    // Allows up to the given count of decimal digits and nothing else. Five digits still allow
    // 99999, so the range is checked in CheckFields.
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString("[0-9]{0,%1}").arg(digits)), edit));
    return edit;
}

}  // namespace

CUserDlg::CUserDlg(QWidget* parent, BackgroundWorkers& workers, SettingsFolders folders, Tell tell,
                   std::string presetPassword)
    : QDialog(parent),
      workers_(workers),
      folders_(std::move(folders)),
      tell_(std::move(tell)),
      presetPassword_(std::move(presetPassword)),
      user_(new QComboBox(this)),
      password_(new QLineEdit(this)),
      pop3Server_(new QLineEdit(this)),
      pop3Port_(DigitsEdit(this, 5)),
      smtpServer_(new QLineEdit(this)),
      smtpPort_(DigitsEdit(this, 5)),
      blockSize_(DigitsEdit(this, 4)),
      compress_(new QCheckBox(StringTable::Text(StringId::kCompressSmallFiles), this)),
      ssl_(new QCheckBox(StringTable::Text(StringId::kServerNeedsSsl), this)),
      plainLogin_(new QCheckBox(StringTable::Text(StringId::kAllowPlainLogin), this)),
      ok_(new QPushButton(StringTable::Text(StringId::kOk), this)),
      forget_(new QPushButton(StringTable::Text(StringId::kForgetUser), this)) {
    setObjectName("userDialog");
    setWindowTitle(StringTable::Text(StringId::kLoginTitle));
    BuildLayout();
    // Defaults come first, so the fields are filled even when no saved account matches.
    ShowSettings(ProviderDefaults::DialogDefaults());
    AccountSettings(folders_).LoadAccounts(accounts_);
    // Accounts are loaded before ListUsers, whose reply merges them into the list.
    ListUsers();
}

void CUserDlg::BuildLayout() {
    user_->setObjectName("userName");
    user_->setEditable(true);
    // Typed names are not added to the list; only credential users and saved accounts appear
    // there.
    user_->setInsertPolicy(QComboBox::NoInsert);
    user_->lineEdit()->setMaxLength(kUserNameLimit);
    // The drop-down list is at least 180 pixels wide, even when the combo box is narrower.
    user_->view()->setMinimumWidth(kDropDownWidth);
    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    pop3Server_->setObjectName("pop3Server");
    pop3Port_->setObjectName("pop3Port");
    smtpServer_->setObjectName("smtpServer");
    smtpPort_->setObjectName("smtpPort");
    blockSize_->setObjectName("blockSize");
    compress_->setObjectName("compress");
    ssl_->setObjectName("ssl");
    plainLogin_->setObjectName("plainLogin");
    ok_->setObjectName("ok");
    forget_->setObjectName("forget");
    auto* cancel = new QPushButton(StringTable::Text(StringId::kCancel), this);
    cancel->setObjectName("cancel");
    ok_->setDefault(true);

    const auto row = [this](QLineEdit* server, QLineEdit* port) {
        auto* line = new QHBoxLayout;
        line->addWidget(server, 1);
        line->addWidget(new QLabel(StringTable::Text(StringId::kPort), this));
        port->setMaximumWidth(70);
        line->addWidget(port);
        return line;
    };
    auto* block = new QHBoxLayout;
    blockSize_->setMaximumWidth(70);
    block->addWidget(blockSize_);
    block->addWidget(new QLabel(StringTable::Text(StringId::kBlockSizeUnit), this));
    block->addStretch(1);

    auto* form = new QFormLayout;
    form->addRow(StringTable::Text(StringId::kUserName), user_);
    form->addRow(StringTable::Text(StringId::kPassword), password_);
    form->addRow(StringTable::Text(StringId::kPop3Server), row(pop3Server_, pop3Port_));
    form->addRow(StringTable::Text(StringId::kSmtpServer), row(smtpServer_, smtpPort_));
    form->addRow(StringTable::Text(StringId::kBlockSize), block);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(forget_);
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(compress_);
    layout->addWidget(ssl_);
    layout->addWidget(plainLogin_);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    // Logins in the clear only matter where the connection does not start with TLS.
    connect(ssl_, &QCheckBox::toggled, plainLogin_, [this](bool ssl) { plainLogin_->setEnabled(!ssl); });
    connect(user_, &QComboBox::activated, this, [this](int index) { UserSelected(user_->itemText(index)); });
    connect(user_->lineEdit(), &QLineEdit::textEdited, this, &CUserDlg::UserTyped);
    connect(forget_, &QPushButton::clicked, this, &CUserDlg::ForgetUser);
    connect(ok_, &QPushButton::clicked, this, &CUserDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CUserDlg::reject);
}

void CUserDlg::ShowSettings(const AccountRecord& account) {
    pop3Server_->setText(QString::fromStdString(account.pop3Server));
    pop3Port_->setText(QString::number(account.pop3Port));
    smtpServer_->setText(QString::fromStdString(account.smtpServer));
    smtpPort_->setText(QString::number(account.smtpPort));
    blockSize_->setText(QString::number(account.blockSize));
    compress_->setChecked(account.compress != 0);
    ssl_->setChecked(account.ssl != 0);
    plainLogin_->setChecked(account.plainLogin != 0);
    // Plain login is greyed out while SSL is on, as the toggle connection in BuildLayout also
    // does.
    plainLogin_->setEnabled(account.ssl == 0);
}

AccountRecord CUserDlg::ReadFields() const {
    const std::string name = user_->currentText().toStdString();
    // What the dialog does not show (the certificate the user trusts) stays as it was.
    const auto known = accounts_.find(name);
    // A name that has not been saved starts from a default AccountRecord.
    AccountRecord account = known != accounts_.end() ? known->second : AccountRecord();
    account.userName = name;
    account.password = password_->text().toStdString();
    account.pop3Server = pop3Server_->text().trimmed().toStdString();
    account.pop3Port = ReadNumber(pop3Port_);
    account.smtpServer = smtpServer_->text().trimmed().toStdString();
    account.smtpPort = ReadNumber(smtpPort_);
    account.blockSize = ReadNumber(blockSize_);
    account.compress = compress_->isChecked() ? 1 : 0;
    account.ssl = ssl_->isChecked() ? 1 : 0;
    // Plain login is forced off whenever SSL is on, whatever the greyed box still holds.
    account.plainLogin = !account.ssl && plainLogin_->isChecked() ? 1 : 0;
    return account;
}

QString CUserDlg::CheckFields(const AccountRecord& account) {
    // The checks run in order and return the first problem; an empty string means every field
    // passed.
    if (account.userName.empty() || account.password.empty()) return StringTable::Text(StringId::kLoginFieldsEmpty);
    if (!SettingsFolders::IsUsableFolderName(account.userName) ||
        account.userName.size() > kLongestFolderName) {
        return StringTable::Text(StringId::kUnusableAddress);
    }
    for (const int32_t port : {account.pop3Port, account.smtpPort}) {
        // Example: port 0 or 70000 fails, while 995 passes.
        if (port < 1 || port > kLargestPort) return StringTable::Text(StringId::kBadPort);
    }
    if (account.blockSize < 1 || account.blockSize > AccountRecord::kLargestBlockSize) return StringTable::Text(StringId::kBadBlockSize);
    return {};
}

void CUserDlg::CallStarted() {
    ++pendingCalls_;
}

void CUserDlg::CallEnded() {
    --pendingCalls_;
}

void CUserDlg::ListUsers() {
    CallStarted();
    workers_.Run<std::vector<std::string>>(
        this,
        [] {
            std::vector<std::string> users;
            CredentialMap(CredentialMap::kAccountPrefix).ListCredentialUsers(users);
            return users;
        },
        [this](std::vector<std::string>& users) {
            CallEnded();
            // Accounts of "Config.xml" without a stored password are offered too: without a
            // keyring no password is ever stored.
            for (const auto& [name, record] : accounts_) {
                // Names already among the credential users are not added twice.
                if (std::find(users.begin(), users.end(), name) == users.end()) users.push_back(name);
            }
            const QString typed = user_->currentText();
            for (const std::string& name : users) user_->addItem(QString::fromStdString(name));
            // If nothing was typed while the list loaded, the first name is chosen and filled in.
            // Otherwise the typed text is put back, since adding items can replace the edit text.
            if (typed.isEmpty() && user_->count() > 0) {
                user_->setCurrentIndex(0);
                UserSelected(user_->itemText(0));
            } else {
                user_->setEditText(typed);
            }
            emit usersListed();
        });
}

void CUserDlg::UserSelected(const QString& name) {
    if (name.isEmpty()) return;
    const auto known = accounts_.find(name.toStdString());
    // Saved settings show at once; the password follows when the worker answers.
    if (known != accounts_.end()) ShowSettings(known->second);
    CallStarted();
    struct Found {
        HRESULT result = S_OK;
        std::string password;
    };
    workers_.Run<Found>(
        this,
        [user = name.toStdString()] {
            Found found;
            found.result = CredentialMap(CredentialMap::kAccountPrefix).ReadCredential(user, found.password);
            return found;
        },
        [this, name](Found& found) {
            CallEnded();
            // The user chose another name meanwhile: this answer is no longer wanted.
            if (user_->currentText() != name) return;
            // A failed read leaves the password empty, and the preset password is then used, once
            // only.
            std::string password = Succeeded(found.result) ? std::move(found.password) : std::string();
            if (password.empty()) password = std::exchange(presetPassword_, {});
            password_->setText(QString::fromStdString(password));
        });
}

void CUserDlg::UserTyped(const QString& text) {
    ProviderDefaults::Fields fields;
    fields.pop3Server = pop3Server_->text().toStdString();
    fields.pop3Port = ReadNumber(pop3Port_);
    fields.smtpServer = smtpServer_->text().toStdString();
    fields.smtpPort = ReadNumber(smtpPort_);
    fields.ssl = ssl_->isChecked() ? 1 : 0;
    // On false the fields are left as they were.
    if (!ProviderDefaults::SuggestServers(text.toStdString(), fields)) return;
    pop3Server_->setText(QString::fromStdString(fields.pop3Server));
    pop3Port_->setText(QString::number(fields.pop3Port));
    smtpServer_->setText(QString::fromStdString(fields.smtpServer));
    smtpPort_->setText(QString::number(fields.smtpPort));
    ssl_->setChecked(fields.ssl != 0);
}

void CUserDlg::ForgetUser() {
    const QString name = user_->currentText();
    if (name.isEmpty()) return;
    CallStarted();
    workers_.Run<HRESULT>(
        this, [user = name.toStdString()] { return CredentialMap(CredentialMap::kAccountPrefix).DeleteCredential(user); },
        [this](HRESULT&) { CallEnded(); });
    // The name leaves the list at once, without waiting for the worker, whose result is ignored.
    if (const int index = user_->findText(name); index >= 0) user_->removeItem(index);
    user_->setEditText({});
    password_->clear();
}

void CUserDlg::accept() {
    // ok_ is disabled while a store runs, so Enter or a second click cannot start another one.
    if (!ok_->isEnabled()) return;  // the password is being stored
    const AccountRecord account = ReadFields();
    if (const QString problem = CheckFields(account); !problem.isEmpty()) {
        tell_(problem);
        return;
    }
    ok_->setEnabled(false);
    CallStarted();
    workers_.Run<HRESULT>(
        this,
        [user = account.userName, password = account.password] {
            return CredentialMap(CredentialMap::kAccountPrefix).StoreCredential(user, password);
        },
        [this, account](HRESULT&) {
            CallEnded();
            // A password the keyring could not keep still serves this run's login.
            Stored(account);
        });
}

void CUserDlg::Stored(const AccountRecord& account) {
    // The settings file gets the account without its password, while chosen_ keeps the full
    // account for the login.
    AccountRecord kept = account;
    kept.password.clear();
    accounts_[account.userName] = kept;
    AccountSettings(folders_).SaveAccounts(accounts_);
    chosen_ = account;
    ok_->setEnabled(true);
    // Only now does the dialog close with accepted, which makes CMainDlg start the login with
    // Account().
    QDialog::accept();
}

}  // namespace harbolinth
