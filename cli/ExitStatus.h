#pragma once

namespace harbolinth {

// What the program's exit status tells a script.
enum ExitStatus : int {
    kExitDone = 0,    // everything asked was done
    kExitFailed = 1,  // something failed; each failure was named on standard error
    kExitUsage = 2,   // the command line was not understood; nothing was done
};

}  // namespace harbolinth
