#pragma once

#include <string>
#include <vector>

#include "app/dialogs/DialogResult.h"
#include "config/ProxySettings.h"

namespace harbolinth {

// The prompts a Prompter serves, one per method.
enum class PromptKind {
    kMessage,
    kQuestion,
    kNotice,
    kNewPassword,
    kPassword,
    kOverwrite,
    kRecipients,
    kEditProxy,
    kTrustCertificate,
};

// One scripted reply of a ScriptedPrompter: which prompt it expects and what it answers.
struct ScriptedAnswer {
    PromptKind kind = PromptKind::kMessage;
    int result = DialogResult::kCancel;  // the dialog's result id
    std::string password;
    std::vector<std::string> recipients;
    ProxySettings proxy;

    static ScriptedAnswer Ok(PromptKind kind) { return {kind, DialogResult::kOk, {}, {}, {}}; }
    static ScriptedAnswer Cancel(PromptKind kind) {
        return {kind, DialogResult::kCancel, {}, {}, {}};
    }
    static ScriptedAnswer Yes() { return {PromptKind::kQuestion, DialogResult::kYes, {}, {}, {}}; }
    static ScriptedAnswer No() { return {PromptKind::kQuestion, DialogResult::kNo, {}, {}, {}}; }
    // kNewPassword or kPassword.
    static ScriptedAnswer Password(PromptKind kind, std::string password) {
        return {kind, DialogResult::kOk, std::move(password), {}, {}};
    }
    // DialogResult::kOverwrite, kOverwriteAll, kSkip, kSkipAll or kCancel.
    static ScriptedAnswer Overwrite(int choice) {
        return {PromptKind::kOverwrite, choice, {}, {}, {}};
    }
    static ScriptedAnswer Recipients(std::vector<std::string> addresses) {
        return {PromptKind::kRecipients, DialogResult::kOk, {}, std::move(addresses), {}};
    }
    static ScriptedAnswer Proxy(ProxySettings settings) {
        return {PromptKind::kEditProxy, DialogResult::kOk, {}, {}, std::move(settings)};
    }
    static ScriptedAnswer Trust(bool trusted) {
        return {PromptKind::kTrustCertificate, trusted ? DialogResult::kOk : DialogResult::kCancel,
                {}, {}, {}};
    }
};

}  // namespace harbolinth
