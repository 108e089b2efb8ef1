#include "app/transfers/core/DeclinedPasswords.h"

#include <utility>

#include "transform/ArchiverDriver.h"

namespace harbolinth {

DeclinedPasswords::DeclinedPasswords() : notes_(std::make_shared<Notes>()) {}

PasswordPrompt DeclinedPasswords::Watch(PasswordPrompt ask) {
    return [notes = notes_, ask = std::move(ask)](const std::u16string& fileName,
                                                  std::string& password) {
        int attempt = 0;
        {
            std::lock_guard lock(notes->mutex);
            attempt = ++notes->attempts[fileName];
        }
        // The question itself is asked without the lock: the user takes their time.
        if (ask && ask(fileName, password)) return true;
        std::lock_guard lock(notes->mutex);
        notes->declined[fileName] = attempt == 1 ? kPasswordPromptMissing : kArchiveWrongPassword;
        return false;
    };
}

std::optional<HRESULT> DeclinedPasswords::Take(const std::u16string& fileName) {
    std::lock_guard lock(notes_->mutex);
    notes_->attempts.erase(fileName);
    const auto found = notes_->declined.find(fileName);
    if (found == notes_->declined.end()) return std::nullopt;
    const HRESULT failure = found->second;
    notes_->declined.erase(found);
    return failure;
}

}  // namespace harbolinth
