#pragma once

#include "app/dialogs/Prompter.h"
#include "config/SettingsFolders.h"

namespace harbolinth {

// The Prompter of the running program: each prompt shows its dialog modally, owned by the
// given window, and returns what the user chose. The friends list and the proxy settings are
// read from and saved to the settings folder.
class DialogPrompter : public Prompter {
public:
    explicit DialogPrompter(SettingsFolders folders);

    using Prompter::Message;
    int Message(QWidget* owner, const QString& text, const QString& title) override;
    bool Question(QWidget* owner, const QString& text, const QString& title) override;
    int Notice(QWidget* owner, const QString& text, const QString& title, int timeoutMs) override;
    bool NewPassword(QWidget* owner, std::string& password) override;
    bool Password(QWidget* owner, const QString& fileName, std::string& password) override;
    int Overwrite(QWidget* owner, const OverwriteQuestion& question) override;
    bool Recipients(QWidget* owner, std::vector<std::string>& recipients) override;
    bool EditProxy(QWidget* owner, ProxySettings& settings) override;
    bool TrustCertificate(QWidget* owner, const CertificateQuestion& question) override;

private:
    SettingsFolders folders_;
};

}  // namespace harbolinth
