#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "store/ResultCodes.h"
#include "store/local/LocalTransferSettings.h"

namespace harbolinth {

// Remembers the encrypted downloads whose password the user declined. The local drive ends
// such a download without a file and calls that a success; the transfer list shows it as
// the failure it is. Families run one at a time, so a declined file name belongs to the
// download that runs, and its end takes the note.
class DeclinedPasswords {
public:
    DeclinedPasswords();

    // The prompt to give the session: asks `ask` and notes a refusal. Called on a pool
    // thread; the prompt keeps what it notes alive on its own.
    PasswordPrompt Watch(PasswordPrompt ask);

    // The failure of the download of `fileName` that has just ended, if its password was
    // declined (kPasswordPromptMissing when never given, kArchiveWrongPassword after a
    // wrong one); the note is gone afterwards.
    std::optional<HRESULT> Take(const std::u16string& fileName);

private:
    struct Notes {
        std::mutex mutex;
        std::map<std::u16string, int> attempts;  // prompts of the running download
        std::map<std::u16string, HRESULT> declined;
    };
    std::shared_ptr<Notes> notes_;
};

}  // namespace harbolinth
