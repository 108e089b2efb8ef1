/*
 * Answers each password request from three sources in turn: a value taken out of the environment
 * when the object is built, then the credential store where that kind of password allows it, then
 * a hidden prompt on the terminal. The three environment values are read once, so later changes to
 * the environment are never seen. Each getter fills the caller's string and returns true, or
 * prints why it cannot and returns false. The archive getters also check the new password's rule
 * or count the decryption attempts.
 */
#include "cli/PasswordSource.h"

#include <cstdlib>

#include "cli/Console.h"
#include "cli/SecretPrompt.h"
#include "config/ArchivePasswordRule.h"
#include "config/CredentialMap.h"

namespace harbolinth {

namespace {

// How many times a decryption password is asked on the terminal before ArchivePassword gives up.
constexpr int kTerminalAttempts = 3;

std::optional<std::string> TakeVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied before unsetenv, because the pointer from getenv may no longer be valid once the
    // variable is removed.
    std::string taken(value);
    ::unsetenv(name);
    // An empty variable gives no password: the next source is asked.
    if (taken.empty()) return std::nullopt;
    return taken;
}

}  // namespace

PasswordSource::PasswordSource(Console& console)
    : console_(console),
      accountPassword_(TakeVariable(kAccountVariable)),
      proxyPassword_(TakeVariable(kProxyVariable)),
      archivePassword_(TakeVariable(kArchiveVariable)) {}

bool PasswordSource::AskTerminal(const std::string& prompt, std::string& answer) {
    // Clears the progress line first, so the prompt does not land on it.
    console_.ClearProgress();
    return SecretPrompt::Ask(prompt, answer);
}

bool PasswordSource::AccountPassword(const std::string& address, std::string& password) {
    if (accountPassword_) {
        password = *accountPassword_;
        return true;
    }
    CredentialMap credentials(CredentialMap::kAccountPrefix);
    // An empty stored password counts as none and falls through to the terminal.
    if (Succeeded(credentials.ReadCredential(address, password)) && !password.empty()) return true;
    if (AskTerminal("请输入 " + address + " 的邮箱密码：", password) && !password.empty()) {
        return true;
    }
    console_.PrintError(std::string("没有 ") + address + " 的密码：请设置环境变量 " +
                        kAccountVariable + "，或在终端上运行");
    return false;
}

bool PasswordSource::NewAccountPassword(const std::string& address, std::string& password) {
    if (accountPassword_) {
        password = *accountPassword_;
    } else if (!AskTerminal("请输入 " + address + " 的邮箱密码：", password)) {
        console_.PrintError(std::string("请输入用户名和密码！（设置环境变量 ") + kAccountVariable +
                            "，或在终端上运行）");
        return false;
    }
    // An empty terminal answer is refused here; the environment's value cannot be empty, because
    // TakeVariable drops empty ones.
    if (!password.empty()) return true;
    console_.PrintError("请输入用户名和密码！");
    return false;
}

bool PasswordSource::ProxyPassword(const std::string& user, bool readStore, std::string& password) {
    if (proxyPassword_) {
        password = *proxyPassword_;
        return true;
    }
    if (readStore) {
        CredentialMap credentials(CredentialMap::kProxyPrefix);
        if (Succeeded(credentials.ReadCredential(user, password)) && !password.empty()) return true;
    }
    // Unlike the account password, an empty terminal answer is accepted here.
    if (AskTerminal("请输入代理用户 " + user + " 的密码：", password)) return true;
    console_.PrintError(std::string("没有代理用户 ") + user + " 的密码：请设置环境变量 " +
                        kProxyVariable + "，或在终端上运行");
    return false;
}

bool PasswordSource::NewArchivePassword(std::string& password) {
    ArchivePasswordRule::Verdict verdict;
    if (archivePassword_) {
        password = *archivePassword_;
        // The environment's password is only checked for length, since there is no second entry to
        // compare it with.
        verdict = ArchivePasswordRule::CheckLength(password);
    } else {
        std::string again;
        if (!AskTerminal("请输入加密密码：", password) || !AskTerminal("请再输入一次：", again)) {
            console_.PrintError(std::string("加密上传需要密码：请设置环境变量 ") +
                                kArchiveVariable + "，或在终端上运行");
            return false;
        }
        verdict = ArchivePasswordRule::Check(password, again);
    }
    if (verdict == ArchivePasswordRule::Verdict::kAccepted) return true;
    // The password dialog's rule and words.
    console_.PrintError(ArchivePasswordRule::Text(verdict));
    // Cleared so that a rejected password cannot be used by a caller that ignores the result.
    password.clear();
    return false;
}

bool PasswordSource::ArchivePassword(std::string_view fileName, int attempt,
                                     std::string& password) {
    if (archivePassword_) {
        // attempt counts from 1. With the environment, attempt 2 returns false, because the same
        // value would only fail again.
        if (attempt > 1) return false;
        password = *archivePassword_;
        return true;
    }
    // Attempts 1 to 3 prompt on the terminal; attempt 4 returns false.
    if (attempt > kTerminalAttempts) return false;
    const std::string prompt =
        attempt == 1 ? "请输入 " + std::string(fileName) + " 的解密密码："
                     : "密码错误，请重新输入 " + std::string(fileName) + " 的解密密码：";
    return AskTerminal(prompt, password);
}

}  // namespace harbolinth
