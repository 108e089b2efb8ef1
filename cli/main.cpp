#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliApplication.h"
#include "cli/Console.h"
#include "cli/ExitStatus.h"
#include "platform/ThreadPool.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // A reader that goes away (`harbolinth-cli ls | head`) ends the output, not the program
    // in the middle of a transfer.
    std::signal(SIGPIPE, SIG_IGN);

    // The mail layer prints its diagnostics on standard output. Standard output is kept for
    // what the user asked for, so the diagnostics go to standard error instead.
    const int resultsFd = ::dup(STDOUT_FILENO);
    std::FILE* results = resultsFd >= 0 ? ::fdopen(resultsFd, "w") : nullptr;
    if (results == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fputs("harbolinth-cli: 无法打开标准输出\n", stderr);
        return harbolinth::kExitFailed;
    }
    harbolinth::Console console(results, stderr, ::isatty(resultsFd) == 1);
    const int status =
        harbolinth::CliApplication(console).Run(std::vector<std::string>(argv + 1, argv + argc));
    // The drives' worker threads end here, while OpenSSL can still release what it keeps for
    // each of them; at static destruction it would already have shut down.
    harbolinth::platform::ThreadPool::Default().Shutdown();
    std::fflush(results);
    return status;
}
