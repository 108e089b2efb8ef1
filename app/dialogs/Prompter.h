#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/dialogs/PromptQuestions.h"
#include "config/ProxySettings.h"

class QWidget;

namespace harbolinth {

// Every modal answer the window program needs from the user goes through a Prompter. The
// program holds one DialogPrompter, which shows the real dialogs; tests hand it a
// ScriptedPrompter instead, which answers from a script at once, so no test ever waits for
// a person. Every call is made on the window thread; owner may be null.
//
//     // In a window (prompter_ is the Prompter& the controller was given):
//     if (prompter_.Question(this, StringTable::Format(StringId::kConfirmDeleteOne, {name}),
//                            StringTable::Text(StringId::kConfirmDeleteTitle))) { ... }
//     std::string password;
//     if (!prompter_.NewPassword(this, password)) return;  // cancelled
//
//     // In a test:
//     ScriptedPrompter prompter;
//     prompter.Answer(ScriptedAnswer::Yes());
//     prompter.Answer(ScriptedAnswer::Password(PromptKind::kNewPassword, "secret-1"));
//     ... drive the window ...
//     EXPECT_EQ(prompter.Asked().at(0).title, "确认文件删除");
//     EXPECT_EQ(prompter.Unexpected(), 0);
class Prompter {
public:
    virtual ~Prompter() = default;

    // VipMessageBox: 1 for "确定", 2 when closed otherwise.
    virtual int Message(QWidget* owner, const QString& text, const QString& title) = 0;
    // The same with the title "提示", which most messages carry.
    int Message(QWidget* owner, const QString& text);

    // YesNoMessageBox: true for "确定" (yes), false for "取消" or closing it (no).
    virtual bool Question(QWidget* owner, const QString& text, const QString& title) = 0;

    // CMessageDlg: a notice that closes itself after timeoutMs (0: never). 1 for "确定", 2
    // when cancelled or timed out.
    virtual int Notice(QWidget* owner, const QString& text, const QString& title,
                       int timeoutMs) = 0;

    // SetPswDlg: the password of an encrypted upload (6 to 255 characters, typed twice).
    // False when cancelled.
    virtual bool NewPassword(QWidget* owner, std::string& password) = 0;

    // InputPswDlg: the password of an encrypted download; fileName says which (may be
    // empty). False when cancelled.
    virtual bool Password(QWidget* owner, const QString& fileName, std::string& password) = 0;

    // COverwriteHintDlg: DialogResult::kOverwrite, kOverwriteAll, kSkip, kSkipAll or kCancel.
    virtual int Overwrite(QWidget* owner, const OverwriteQuestion& question) = 0;

    // InputMailsDlg: the addresses to send to, in the order typed; the friends list has been
    // updated. False when cancelled.
    virtual bool Recipients(QWidget* owner, std::vector<std::string>& recipients) = 0;

    // CProxyDlg: the proxy settings as confirmed (file and credential already saved). False
    // when cancelled; settings are then unchanged.
    virtual bool EditProxy(QWidget* owner, ProxySettings& settings) = 0;

    // The certificate question: true when the user trusts it ("信任此证书").
    virtual bool TrustCertificate(QWidget* owner, const CertificateQuestion& question) = 0;

    // Closes every prompt still open, each answering as cancelled (log out and exit do this,
    // so no question outlives the window or the account it was about).
    virtual void CloseAll() {}
};

}  // namespace harbolinth
