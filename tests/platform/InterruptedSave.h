#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace harbolinth::test {

// Runs save in a child process that the kernel stops the moment a file it writes would
// grow past limit bytes (RLIMIT_FSIZE, then SIGXFSZ): a crash at exactly that byte, with
// the program's own code and no hook in it. With keepRunning the signal is ignored
// instead, and the write fails with EFBIG as on a full disk; the child then goes on and
// exits with what check returns. True when the child ran to its end with status 0.
inline bool SaveCutAt(size_t limit, const std::function<void()>& save,
                      bool keepRunning = false,
                      const std::function<bool()>& check = [] { return true; }) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit cap{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        ::signal(SIGXFSZ, keepRunning ? SIG_IGN : SIG_DFL);
        save();
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace harbolinth::test
