/*
 * Holds an exclusive, non-blocking flock on the account folder's .lock file for as long as the
 * object lives; the destructor closes the descriptor, which releases the lock.
 */
#include "cli/AccountLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "config/SettingsFolders.h"

namespace harbolinth {

AccountLock::~AccountLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool AccountLock::TryLock(const std::string& accountFolder) {
    // A second call while the lock is held, or an empty folder name, fails and leaves any held
    // lock alone.
    if (fd_ >= 0 || accountFolder.empty()) return false;
    if (Failed(SettingsFolders::PrepareFolder(accountFolder))) return false;
    const std::string path = accountFolder + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return false;
    // On failure the descriptor is closed and reset, so a later TryLock can start over.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
}

}  // namespace harbolinth
