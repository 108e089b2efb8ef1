#pragma once

#include <string>

#include "app/dialogs/DialogFrame.h"
#include "config/ProxySettings.h"
#include "config/SettingsFolders.h"

class QButtonGroup;
class QLineEdit;

namespace harbolinth {

// "代理设置": the proxy through which the mail connections go. Opening reads "Proxy.xml" and
// selects its type; the user name and password come from the credential store (under
// "ProxyHarbolinth") on a worker, the two fields staying disabled until they are there.
// "确定" stores the password under the user name (the previous user's goes), writes
// "Proxy.xml" (which never holds the password) and closes with 1; Settings() then holds
// what was confirmed. The credential store is used off the window thread.
class CProxyDlg : public DialogFrame {
    Q_OBJECT

public:
    CProxyDlg(QWidget* owner, SettingsFolders folders);

    const ProxySettings& Settings() const { return settings_; }
    // Whether the stored user name and password have been looked up (tests wait for it).
    bool CredentialsRead() const { return credentialsRead_; }

signals:
    void credentialsReadDone();

protected:
    void Confirm(int id) override;

private:
    void ShowStored(const ProxySettings& stored);
    void TakeCredentials(const ProxySettings& found);
    ProxySettings ReadFields() const;

    SettingsFolders folders_;
    ProxySettings settings_;
    std::string previousUser_;
    bool credentialsRead_ = false;
    QButtonGroup* types_;
    QLineEdit* server_;
    QLineEdit* port_;
    QLineEdit* user_;
    QLineEdit* password_;
};

}  // namespace harbolinth
