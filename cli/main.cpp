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
#include "platform/process/CoreDumps.h"

int main(int argc, char** argv) {
    // Before any password is read into memory.
    harbolinth::platform::CoreDumps::Disable();
    std::setlocale(LC_ALL, "");
    // A reader that goes away (`harbolinth-cli ls | head`) ends the output, not the program
    // in the middle of a transfer.
    std::signal(SIGPIPE, SIG_IGN);

    // The mail layer prints its diagnostics on standard output and standard error. Those two
    // are kept for what the user asked for and for failures: the console writes to copies of
    // them, and the diagnostics go to the log file (DiagnosticLog), or, should that not be
    // possible, to standard error.
    const int resultsFd = ::dup(STDOUT_FILENO);
    const int errorsFd = ::dup(STDERR_FILENO);
    std::FILE* results = resultsFd >= 0 ? ::fdopen(resultsFd, "w") : nullptr;
    std::FILE* errors = errorsFd >= 0 ? ::fdopen(errorsFd, "w") : nullptr;
    if (results == nullptr || errors == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fputs("harbolinth-cli: 无法打开标准输出\n", stderr);
        return harbolinth::kExitFailed;
    }
    harbolinth::Console console(results, errors, ::isatty(resultsFd) == 1);
    const int status =
        harbolinth::CliApplication(console).Run(std::vector<std::string>(argv + 1, argv + argc));
    // The drives' worker threads end here, while OpenSSL can still release what it keeps for
    // each of them; at static destruction it would already have shut down.
    harbolinth::platform::ThreadPool::Default().Shutdown();
    std::fflush(results);
    std::fflush(errors);
    return status;
}
