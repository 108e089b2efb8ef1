#include "app/dialogs/DialogPrompter.h"

#include <memory>

#include "app/dialogs/CMessageDlg.h"
#include "app/dialogs/ModalRun.h"
#include "app/dialogs/VipMessageBox.h"
#include "app/dialogs/YesNoMessageBox.h"

namespace harbolinth {

DialogPrompter::DialogPrompter(SettingsFolders folders) : folders_(std::move(folders)) {}

int DialogPrompter::Message(QWidget* owner, const QString& text, const QString& title) {
    return RunModal(std::make_unique<VipMessageBox>(owner, text, title));
}

bool DialogPrompter::Question(QWidget* owner, const QString& text, const QString& title) {
    return RunModal(std::make_unique<YesNoMessageBox>(owner, text, title)) == DialogResult::kYes;
}

int DialogPrompter::Notice(QWidget* owner, const QString& text, const QString& title,
                           int timeoutMs) {
    return RunModal(std::make_unique<CMessageDlg>(owner, text, title, timeoutMs));
}

// The dialogs below arrive in the next commits; until then they answer as cancelled.
bool DialogPrompter::NewPassword(QWidget*, std::string&) { return false; }

bool DialogPrompter::Password(QWidget*, const QString&, std::string&) { return false; }

int DialogPrompter::Overwrite(QWidget*, const OverwriteQuestion&) { return DialogResult::kCancel; }

bool DialogPrompter::Recipients(QWidget*, std::vector<std::string>&) { return false; }

bool DialogPrompter::EditProxy(QWidget*, ProxySettings&) { return false; }

bool DialogPrompter::TrustCertificate(QWidget*, const CertificateQuestion&) { return false; }

}  // namespace harbolinth
