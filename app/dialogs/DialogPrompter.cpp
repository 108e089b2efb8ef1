/*
 * Carries out each prompt of the Prompter interface by building the matching dialog and running it
 * through Run, which keeps a QPointer to it in open_ while it runs. The readers passed to Run copy
 * a dialog's output into the caller's variables only when the dialog closed with OK. That output
 * is a password, the recipients or the proxy settings. Dialogs that validate input get this
 * prompter, so their messages are listed in open_ too, and CloseAll can close all of them, newest
 * first.
 */
#include "app/dialogs/DialogPrompter.h"

#include <algorithm>
#include <memory>

#include "app/dialogs/CCertificateDlg.h"
#include "app/dialogs/CMessageDlg.h"
#include "app/dialogs/COverwriteHintDlg.h"
#include "app/dialogs/CProxyDlg.h"
#include "app/dialogs/InputMailsDlg.h"
#include "app/dialogs/InputPswDlg.h"
#include "app/dialogs/ModalRun.h"
#include "app/dialogs/SetPswDlg.h"
#include "app/dialogs/VipMessageBox.h"
#include "app/dialogs/YesNoMessageBox.h"

namespace harbolinth {

DialogPrompter::DialogPrompter(SettingsFolders folders) : folders_(std::move(folders)) {}

template <class Dialog, class Read>
int DialogPrompter::Run(std::unique_ptr<Dialog> dialog, Read&& read) {
    // Listed before running so CloseAll can reach the dialog while it is up; QPointer becomes null
    // if the dialog is deleted.
    QPointer<DialogFrame> entry(dialog.get());
    open_.push_back(entry);
    const int result = RunModal(std::move(dialog), std::forward<Read>(read));
    // Removes this entry and any entry whose dialog is already gone, so the list does not grow
    // with closed prompts.
    std::erase_if(open_, [&](const QPointer<DialogFrame>& open) { return !open || open == entry; });
    return result;
}

template <class Dialog>
int DialogPrompter::Run(std::unique_ptr<Dialog> dialog) {
    return Run(std::move(dialog), [](Dialog&) {});
}

int DialogPrompter::Message(QWidget* owner, const QString& text, const QString& title) {
    return Run(std::make_unique<VipMessageBox>(owner, text, title));
}

bool DialogPrompter::Question(QWidget* owner, const QString& text, const QString& title) {
    // Only Yes gives true; No, Cancel or closing the box give false.
    return Run(std::make_unique<YesNoMessageBox>(owner, text, title)) == DialogResult::kYes;
}

int DialogPrompter::Notice(QWidget* owner, const QString& text, const QString& title,
                           int timeoutMs) {
    return Run(std::make_unique<CMessageDlg>(owner, text, title, timeoutMs));
}

bool DialogPrompter::NewPassword(QWidget* owner, std::string& password) {
    return Run(std::make_unique<SetPswDlg>(owner, *this),
               [&](SetPswDlg& dialog) {
                   // The caller's string is written only on OK, so a cancelled prompt leaves it
                   // unchanged.
                   if (dialog.result() == DialogResult::kOk) password = dialog.Password();
               }) == DialogResult::kOk;
}

bool DialogPrompter::Password(QWidget* owner, const QString& fileName, std::string& password) {
    return Run(std::make_unique<InputPswDlg>(owner, *this, fileName),
               [&](InputPswDlg& dialog) {
                   if (dialog.result() == DialogResult::kOk) password = dialog.Password();
               }) == DialogResult::kOk;
}

int DialogPrompter::Overwrite(QWidget* owner, const OverwriteQuestion& question) {
    return Run(std::make_unique<COverwriteHintDlg>(owner, question));
}

bool DialogPrompter::Recipients(QWidget* owner, std::vector<std::string>& recipients) {
    return Run(std::make_unique<InputMailsDlg>(owner, *this, folders_),
               [&](InputMailsDlg& dialog) {
                   if (dialog.result() == DialogResult::kOk) recipients = dialog.Recipients();
               }) == DialogResult::kOk;
}

bool DialogPrompter::EditProxy(QWidget* owner, ProxySettings& settings) {
    return Run(std::make_unique<CProxyDlg>(owner, folders_),
               [&](CProxyDlg& dialog) {
                   if (dialog.result() == DialogResult::kOk) settings = dialog.Settings();
               }) == DialogResult::kOk;
}

bool DialogPrompter::TrustCertificate(QWidget* owner, const CertificateQuestion& question) {
    return Run(std::make_unique<CCertificateDlg>(owner, question)) == DialogResult::kOk;
}

void DialogPrompter::CloseAll() {
    // Newest first: a message a dialog raised closes before the dialog itself.
    const std::vector<QPointer<DialogFrame>> open = open_;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (*it) (*it)->reject();
    }
}

}  // namespace harbolinth
