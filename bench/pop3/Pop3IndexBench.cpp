// Times the POP3 index refresh against a real server (see run-pop3-index.sh).
//
//   pop3_index_bench HOST PORT ADDRESS TLS rebuild DEPTH
//       A full rebuild from no index file, with DEPTH TOP commands in flight (1: one at a
//       time), login included. Then another with the connection of the first left open
//       (a refresh always logs in afresh, since a POP3 session never shows mail delivered
//       after its login, so this one pays a login too).
//       Prints entries=, rebuild_ms=, commands=, rebuild_after_login_ms=.
//   pop3_index_bench HOST PORT ADDRESS TLS incremental
//       A rebuild, then refreshes with nothing new: with the connection left open, and
//       after QUIT. Both log in again. Prints incremental_open_ms=,
//       incremental_open_commands=, incremental_login_ms=, incremental_login_commands=.
//
// The password comes from the environment variable HARBOLINTH_BENCH_PASSWORD.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mail/pop3/POP3.h"

namespace {

using harbolinth::MailIndex;
using harbolinth::POP3;

double MillisecondsOf(POP3& pop3, int32_t& result) {
    const auto start = std::chrono::steady_clock::now();
    result = pop3.Refresh();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

int Fail(const char* what, int32_t result) {
    std::fprintf(stderr, "%s failed: %d\n", what, result);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s HOST PORT ADDRESS TLS rebuild DEPTH | incremental\n",
                     argv[0]);
        return 2;
    }
    const char* password = std::getenv("HARBOLINTH_BENCH_PASSWORD");
    if (password == nullptr) {
        std::fprintf(stderr, "HARBOLINTH_BENCH_PASSWORD is not set\n");
        return 2;
    }
    const std::string mode = argv[5];
    char folder[] = "/tmp/harbolinth-pop3-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return Fail("mkdtemp", -1);
    const std::string indexPath = std::string(folder) + "/FileList.xml";

    int status = 0;
    POP3::Limits limits;
    if (mode == "rebuild" && argc > 6) limits.pipelineDepth = static_cast<uint32_t>(std::atoi(argv[6]));
    auto configure = [&](POP3& pop3, const std::string& path) {
        pop3.SetLimits(limits);
        return pop3.Configure(argv[1], std::atoi(argv[2]), argv[3], password, path,
                              std::atoi(argv[4]), nullptr);
    };
    {
        POP3 pop3;
        if (configure(pop3, indexPath) != 0) return Fail("Configure", -1);
        int32_t result = 0;
        const uint64_t before = pop3.CommandCount();
        const double rebuild = MillisecondsOf(pop3, result);
        if (result != 0) return Fail("rebuild", result);
        MailIndex index;
        pop3.GetIndex(index);
        if (mode == "rebuild") {
            std::printf("entries=%zu\nrebuild_ms=%.1f\ncommands=%llu\n", index.Size(), rebuild,
                        static_cast<unsigned long long>(pop3.CommandCount() - before));
        } else {
            uint64_t mark = pop3.CommandCount();
            const double open = MillisecondsOf(pop3, result);
            if (result != 0) return Fail("incremental refresh", result);
            std::printf("incremental_open_ms=%.2f\nincremental_open_commands=%llu\n", open,
                        static_cast<unsigned long long>(pop3.CommandCount() - mark));
            pop3.Quit();
            mark = pop3.CommandCount();
            const double login = MillisecondsOf(pop3, result);
            if (result != 0) return Fail("incremental refresh after login", result);
            std::printf("incremental_login_ms=%.2f\nincremental_login_commands=%llu\n", login,
                        static_cast<unsigned long long>(pop3.CommandCount() - mark));
        }
        pop3.Quit();
    }
    if (mode == "rebuild") {
        // Logged in beforehand: a refused RETR leaves the session open.
        POP3 pop3;
        if (configure(pop3, std::string(folder) + "/Second.xml") != 0) return Fail("Configure", -1);
        pop3.Retrieve(std::string(folder) + "/none", 0);
        int32_t result = 0;
        const double rebuild = MillisecondsOf(pop3, result);
        if (result != 0) return Fail("rebuild after login", result);
        std::printf("rebuild_after_login_ms=%.1f\n", rebuild);
        pop3.Quit();
    }
    std::filesystem::remove_all(folder);
    return status;
}
