/*
 * Edits the proxy settings: a radio group for the type, and fields for server, port, user name and
 * password. The constructor loads the settings file into the fields at once. It then reads the
 * credential store on a worker and fills user and password when the worker answers; confirming is
 * ignored until that has happened. Confirm writes the credentials and the settings file on a
 * worker. Once that is done, it closes with the button's id and keeps the confirmed values for
 * Settings().
 */
#include "app/dialogs/CProxyDlg.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <array>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/PasswordEdit.h"
#include "app/dialogs/StringTable.h"
#include "app/dialogs/WorkerCall.h"
#include "app/dialogs/PlainLabel.h"
#include "config/CredentialMap.h"
#include "config/ProxyCredential.h"
#include "config/ProxySettingsFile.h"

namespace harbolinth {

namespace {

// The options in the order shown, each with the type it stands for.
constexpr std::array<std::pair<StringId, int32_t>, 5> kTypes{{
    {StringId::kProxyNone, ProxySettings::kNone},
    {StringId::kProxyHttp, ProxySettings::kHttp},
    {StringId::kProxySocks4, ProxySettings::kSocks4},
    {StringId::kProxySocks5, ProxySettings::kSocks5},
    {StringId::kProxyTelnet, ProxySettings::kTelnet},
}};

QLineEdit* Edit(QWidget* owner, const QString& objectName) {
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(objectName);
    return edit;
}

}  // namespace

CProxyDlg::CProxyDlg(QWidget* owner, SettingsFolders folders)
    : DialogFrame(owner, StringTable::Text(StringId::kProxyTitle)),
      folders_(std::move(folders)),
      types_(new QButtonGroup(this)),
      server_(Edit(this, QStringLiteral("server"))),
      port_(Edit(this, QStringLiteral("port"))),
      user_(Edit(this, QStringLiteral("user"))),
      password_(PasswordEdit::Make(this, QStringLiteral("password"))) {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(StringTable::Text(StringId::kProxyTypeGroup), this);
    auto* options = new QHBoxLayout(group);
    // Each radio button's id in the group is the type value itself, so checkedId and button() map
    // straight to ProxySettings types. Object names come out as "type" followed by that value.
    for (const auto& [text, type] : kTypes) {
        auto* option = new QRadioButton(StringTable::Text(text), group);
        option->setObjectName(QStringLiteral("type%1").arg(type));
        types_->addButton(option, type);
        options->addWidget(option);
    }
    layout->addWidget(group);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kProxyServer)), server_);
    // The validator allows only 0 to 65535; an empty field still reads as port 0.
    port_->setValidator(new QIntValidator(0, 65535, port_));
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kProxyPort)), port_);
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kProxyUser)), user_);
    form->addRow(PlainLabel::Make(this, StringTable::Text(StringId::kProxyPassword)), password_);
    QHBoxLayout* buttons = AddButtonRow(layout);
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kOk)->setDefault(true);
    AddButton(buttons, StringTable::Text(StringId::kCancel), DialogResult::kCancel);

    ProxySettings stored;
    ProxySettingsFile(folders_).LoadProxySettings(stored);
    ShowStored(stored);

    // Disabled so the user cannot type into fields that TakeCredentials is about to overwrite.
    user_->setEnabled(false);
    password_->setEnabled(false);
    // The first lambda runs on a worker and returns what the store holds for the proxy; that
    // result goes to TakeCredentials.
    WorkerCall::Run<ProxySettings>(
        this,
        [] {
            ProxySettings found;
            CredentialMap credentials(CredentialMap::kProxyPrefix);
            ProxyCredential::Read(credentials, found);
            return found;
        },
        [this](ProxySettings found) { TakeCredentials(found); });
}

void CProxyDlg::ShowStored(const ProxySettings& stored) {
    QAbstractButton* option = types_->button(stored.type);
    (option ? option : types_->button(ProxySettings::kNone))->setChecked(true);
    server_->setText(QString::fromStdString(stored.server));
    port_->setText(QString::fromStdString(ProxySettings::PortFieldText(stored.port)));
    user_->setText(QString::fromStdString(stored.userName));
    // Remembered so that Confirm can tell the store which user's entry came before.
    previousUser_ = stored.userName;
}

void CProxyDlg::TakeCredentials(const ProxySettings& found) {
    // An empty name means nothing is stored, so the user name read from the file stays in the
    // field.
    if (!found.userName.empty()) {
        user_->setText(QString::fromStdString(found.userName));
        password_->setText(QString::fromStdString(found.password));
        previousUser_ = found.userName;
    }
    user_->setEnabled(true);
    password_->setEnabled(true);
    credentialsRead_ = true;
    emit credentialsReadDone();
}

ProxySettings CProxyDlg::ReadFields() const {
    ProxySettings fields;
    // checkedId is -1 when no button is checked, which falls back to None.
    fields.type = types_->checkedId() >= 0 ? types_->checkedId() : ProxySettings::kNone;
    fields.server = server_->text().trimmed().toStdString();
    fields.port = port_->text().toInt();
    fields.userName = user_->text().trimmed().toStdString();
    // The password is not trimmed, so leading or trailing spaces count as part of it.
    fields.password = password_->text().toStdString();
    return fields;
}

void CProxyDlg::Confirm(int id) {
    // Until the stored credentials are in, the fields do not say what the user wants.
    if (!credentialsRead_) return;
    const ProxySettings fields = ReadFields();
    // Disabling the whole dialog stops a second click from starting another save.
    setEnabled(false);
    WorkerCall::Run<bool>(
        this,
        [fields, previousUser = previousUser_, folders = folders_] {
            CredentialMap credentials(CredentialMap::kProxyPrefix);
            ProxyCredential::Store(credentials, previousUser, fields);
            return ProxySettingsFile(folders).SaveProxySettings(fields) == 0;
        },
        [this, fields, id](bool) {
            settings_ = fields;
            Finish(id);
        });
}

}  // namespace harbolinth
