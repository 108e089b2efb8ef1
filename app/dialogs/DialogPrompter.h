#pragma once

#include <QPointer>
#include <vector>

#include "app/dialogs/DialogFrame.h"
#include "app/dialogs/Prompter.h"
#include "config/SettingsFolders.h"

namespace harbolinth {

// The Prompter of the running program: each prompt shows its dialog modally, owned by the
// given window, and returns what the user chose. The friends list and the proxy settings are
// read from and saved to the settings folders. Validation messages of the dialogs come
// through this prompter too.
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
    void CloseAll() override;

private:
    // Runs the dialog modally while it is listed as open, then hands it to read.
    template <class Dialog, class Read>
    int Run(std::unique_ptr<Dialog> dialog, Read&& read);
    template <class Dialog>
    int Run(std::unique_ptr<Dialog> dialog);

    SettingsFolders folders_;
    std::vector<QPointer<DialogFrame>> open_;
};

}  // namespace harbolinth
