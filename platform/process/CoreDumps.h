#pragma once

namespace harbolinth::platform {

// A core file of this process would hold the passwords it keeps in memory (the account's,
// the proxy's, an archive's) for anyone who can read it, and a process that may be dumped
// may also be attached to and read by other processes of the same user.
class CoreDumps {
public:
    // No core file is written (RLIMIT_CORE 0, soft and hard) and the process is not
    // dumpable (PR_SET_DUMPABLE 0). Called first thing by each executable. False when
    // either could not be set.
    static bool Disable();
};

}  // namespace harbolinth::platform
