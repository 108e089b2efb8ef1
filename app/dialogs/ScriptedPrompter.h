#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "app/dialogs/Prompter.h"
#include "app/dialogs/ScriptedAnswer.h"

namespace harbolinth {

// A Prompter for tests: answers each prompt from a queue of scripted answers at once and
// records what was asked. A prompt whose kind differs from the next scripted answer, or one
// asked with nothing scripted, is answered as cancelled and counted as unexpected, so a test
// that did not foresee a dialog fails instead of hanging.
class ScriptedPrompter : public Prompter {
public:
    // What one prompt showed.
    struct Asked {
        PromptKind kind = PromptKind::kMessage;
        QString title;
        QString text;  // the message, or the file name of a password prompt
        int timeoutMs = 0;
        OverwriteQuestion overwrite;
        CertificateQuestion certificate;
    };

    void Answer(ScriptedAnswer answer);

    // Called with each prompt before it is answered, on the thread that asked (the window
    // thread): a test can act at that moment, e.g. log out while a password is asked.
    void SetOnAsk(std::function<void(const Asked&)> onAsk);

    std::vector<Asked> AskedPrompts() const;
    int Unexpected() const;
    // Scripted answers no prompt took.
    size_t Pending() const;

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
    ScriptedAnswer Take(Asked asked);

    mutable std::mutex mutex_;
    std::deque<ScriptedAnswer> script_;
    std::vector<Asked> asked_;
    int unexpected_ = 0;
    std::function<void(const Asked&)> onAsk_;
};

}  // namespace harbolinth
