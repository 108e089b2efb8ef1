#pragma once

#include <string>

namespace harbolinth {

// Keeps a second harbolinth-cli off an account while this one works with it. A login
// removes what an earlier run left in the account's job folder and empties its working
// folder, which would destroy the parts of an upload another run is sending. The lock is
// a file lock, so it goes with the process however the process ends.
class AccountLock {
public:
    AccountLock() = default;
    ~AccountLock();
    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;

    // Takes the lock on "<account folder>/.lock", making the folder when needed. False when
    // another process holds it or the file cannot be made.
    bool TryLock(const std::string& accountFolder);

private:
    int fd_ = -1;
};

}  // namespace harbolinth
