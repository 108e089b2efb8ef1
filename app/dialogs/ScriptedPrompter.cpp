/*
 * Serves every Prompter method from a queue of scripted answers, all guarded by one mutex so tests
 * may script and inspect from any thread. Each override builds an Asked record and passes it to
 * Take, which logs it, runs the hook, then pops the front answer if its kind matches. The override
 * then reads the result id and, for passwords, recipients or proxy, moves the scripted value into
 * the caller's out parameter.
 */
#include "app/dialogs/ScriptedPrompter.h"

#include "app/dialogs/StringTable.h"

namespace harbolinth {

void ScriptedPrompter::Answer(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
}

void ScriptedPrompter::SetOnAsk(std::function<void(const Asked&)> onAsk) {
    std::lock_guard lock(mutex_);
    onAsk_ = std::move(onAsk);
}

std::vector<ScriptedPrompter::Asked> ScriptedPrompter::AskedPrompts() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while prompts go on.
    return asked_;
}

int ScriptedPrompter::Unexpected() const {
    std::lock_guard lock(mutex_);
    return unexpected_;
}

size_t ScriptedPrompter::Pending() const {
    std::lock_guard lock(mutex_);
    return script_.size();
}

// The prompt is logged before the hook runs, so a hook or a later check sees it in asked order.
ScriptedAnswer ScriptedPrompter::Take(Asked asked) {
    std::function<void(const Asked&)> onAsk;
    {
        std::lock_guard lock(mutex_);
        asked_.push_back(asked);
        onAsk = onAsk_;
    }
    // Outside the lock: the hook may well ask the prompter something.
    if (onAsk) onAsk(asked);
    // The check and the pop happen under one lock, so two threads never take the same answer. A
    // prompt the hook itself raises takes its answer first: with [Yes, Password] scripted and a
    // hook asking a question, the question gets Yes and the password prompt gets the password.
    std::lock_guard lock(mutex_);
    // A kind mismatch leaves the front answer in place, so the answer meant for a later prompt is
    // not lost, though that later prompt may be counted too.
    if (script_.empty() || script_.front().kind != asked.kind) {
        ++unexpected_;
        return ScriptedAnswer::Cancel(asked.kind);
    }
    ScriptedAnswer answer = std::move(script_.front());
    script_.pop_front();
    return answer;
}

int ScriptedPrompter::Message(QWidget*, const QString& text, const QString& title) {
    // The result id is returned as is, so Ok gives 1 and Cancel 2, whatever the test scripted.
    return Take({PromptKind::kMessage, title, text, 0, {}, {}}).result;
}

bool ScriptedPrompter::Question(QWidget*, const QString& text, const QString& title) {
    // Only a kYes result counts as yes; a scripted No, a Cancel or an unexpected prompt all give
    // false.
    return Take({PromptKind::kQuestion, title, text, 0, {}, {}}).result == DialogResult::kYes;
}

int ScriptedPrompter::Notice(QWidget*, const QString& text, const QString& title,
                             int timeoutMs) {
    return Take({PromptKind::kNotice, title, text, timeoutMs, {}, {}}).result;
}

bool ScriptedPrompter::NewPassword(QWidget*, std::string& password) {
    ScriptedAnswer answer = Take({PromptKind::kNewPassword,
                                  StringTable::Text(StringId::kSetPasswordTitle), {}, 0, {}, {}});
    // A cancelled or unexpected prompt leaves the caller's password untouched.
    if (answer.result != DialogResult::kOk) return false;
    password = std::move(answer.password);
    return true;
}

bool ScriptedPrompter::Password(QWidget*, const QString& fileName, std::string& password) {
    // The file name goes into text, so a test can check which download asked.
    ScriptedAnswer answer = Take({PromptKind::kPassword,
                                  StringTable::Text(StringId::kInputPasswordTitle), fileName, 0,
                                  {}, {}});
    if (answer.result != DialogResult::kOk) return false;
    password = std::move(answer.password);
    return true;
}

int ScriptedPrompter::Overwrite(QWidget*, const OverwriteQuestion& question) {
    // The whole question is kept beside its file name, so a test can check the folder, sizes and
    // times shown.
    return Take({PromptKind::kOverwrite, StringTable::Text(StringId::kOverwriteTitle),
                 question.fileName, 0, question, {}})
        .result;
}

bool ScriptedPrompter::Recipients(QWidget*, std::vector<std::string>& recipients) {
    ScriptedAnswer answer = Take({PromptKind::kRecipients,
                                  StringTable::Text(StringId::kRecipientsTitle), {}, 0, {}, {}});
    // On cancel the caller's list is kept as it was; on OK it is replaced, not appended to.
    if (answer.result != DialogResult::kOk) return false;
    recipients = std::move(answer.recipients);
    return true;
}

bool ScriptedPrompter::EditProxy(QWidget*, ProxySettings& settings) {
    ScriptedAnswer answer =
        Take({PromptKind::kEditProxy, StringTable::Text(StringId::kProxyTitle), {}, 0, {}, {}});
    // On cancel the caller's settings stay unchanged, as the Prompter contract requires.
    if (answer.result != DialogResult::kOk) return false;
    settings = std::move(answer.proxy);
    return true;
}

bool ScriptedPrompter::TrustCertificate(QWidget*, const CertificateQuestion& question) {
    // Trust(true) scripts kOk and Trust(false) kCancel, so only the first trusts.
    return Take({PromptKind::kTrustCertificate, StringTable::Text(StringId::kCertificateTitle),
                 question.server, 0, {}, question})
               .result == DialogResult::kOk;
}

}  // namespace harbolinth
