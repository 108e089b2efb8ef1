#pragma once

#include <string>
#include <string_view>

#include "platform/process/UniqueFd.h"

namespace harbolinth {

// Keeps a second program (the window program or harbolinth-cli) off an account while one
// works with it. A login removes what an earlier run left in the account's job folder and
// empties its working folder, which would destroy the parts of an upload another run is
// sending. The lock is a file lock, so it goes with the process however the process ends;
// the file names its holder (program and process id) so that the one refused can say who
// has the account.
class AccountLock {
public:
    // Who holds the lock, as the holder wrote it; pid 0 when the file did not say.
    struct Holder {
        std::string program;
        long pid = 0;
    };

    AccountLock() = default;
    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;

    // Takes the lock on "<account folder>/.lock", making the folder when needed, and writes
    // program and this process's id into it. False when another holder has it (Holder()
    // then names it) or the file cannot be made. A lock already held is released first.
    bool TryLock(const std::string& accountFolder, std::string_view program);
    void Unlock();
    bool IsLocked() const { return fd_.IsValid(); }

    // The holder found by the last TryLock that failed.
    const Holder& OtherHolder() const { return otherHolder_; }
    // "harbolinth-cli（进程 1234）", or "另一个程序" when the holder did not say.
    static std::string Describe(const Holder& holder);

private:
    platform::UniqueFd fd_;
    Holder otherHolder_;
};

}  // namespace harbolinth
