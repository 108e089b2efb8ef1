// The first listing of a big mailbox over a slow link (see run-pop3-slow-listing.sh).
//
//   pop3_slow_listing_bench IP PORT ADDRESS DELAY_MS FILE_NAME [pipelined-only]
//       IP and PORT: a POP3 server that speaks in the clear, so that the proxy in between can
//       strike PIPELINING from its CAPA reply. Every listing starts from no index file and
//       goes through a FaultProxy that holds every reply byte DELAY_MS (0 for the server's
//       own time). FILE_NAME: a stored file of ten parts among the mails, fetched after the
//       listing as a download does, on a session of its own. pipelined-only leaves out the
//       listings without PIPELINING, which take one round trip per mail.
//
// Prints key=value lines and the ratios the goals are stated in. The password comes from
// the environment variable HARBOLINTH_BENCH_PASSWORD.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/pop3/POP3.h"
#include "tests/transfer/FaultProxy.h"

namespace {

using harbolinth::MailIndex;
using harbolinth::POP3;
using harbolinth::test::FaultProxy;

struct Options {
    std::string ip;
    uint16_t port = 0;
    std::string address;
    std::string password;
    uint32_t delayMs = 0;
    std::string fileName;
    std::string folder;
};

struct Run {
    double ms = 0;
    int32_t result = 0;
    size_t mails = 0;
};

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One refresh through a new proxy; cancelAt > 0 cancels once that share of the headers came.
Run Listing(const Options& options, uint32_t delayMs, bool pipelining, const std::string& index,
            double cancelAt = 0) {
    FaultProxy proxy(options.port, options.ip.c_str());
    proxy.SetReplyDelay(delayMs);
    if (!pipelining) proxy.HideCapability("PIPELINING");
    POP3 pop3;
    pop3.Configure("127.0.0.1", proxy.Port(), options.address, options.password, index, 0, nullptr);
    pop3.SetPlainLoginAllowed(true);
    POP3::Limits limits;
    limits.progressIntervalMs = 0;
    pop3.SetLimits(limits);
    bool cancelled = false;
    if (cancelAt > 0) {
        pop3.SetProgressCallback([&](uint64_t done, uint64_t total) {
            if (!cancelled && done >= cancelAt * static_cast<double>(total)) {
                cancelled = true;
                pop3.Cancel();
            }
        });
    }
    Run run;
    const auto start = std::chrono::steady_clock::now();
    run.result = pop3.Refresh();
    // A cancelled refresh's worker saves on its way out; Quit waits for it.
    pop3.Quit();
    run.ms = Since(start);
    MailIndex mails;
    pop3.GetIndex(mails);
    run.mails = mails.Size();
    return run;
}

// Refresh, then every part of the file by its UIDL on a new session, as a download does.
int Download(const Options& options, const std::string& index) {
    FaultProxy proxy(options.port, options.ip.c_str());
    proxy.SetReplyDelay(options.delayMs);
    POP3 pop3;
    pop3.Configure("127.0.0.1", proxy.Port(), options.address, options.password, index, 0, nullptr);
    pop3.SetPlainLoginAllowed(true);
    if (pop3.Refresh() != 0) return -1;
    MailIndex mails;
    pop3.GetIndex(mails);
    pop3.Quit();
    const uint64_t listings = pop3.ListingCount();
    int parts = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& mail : mails) {
        if (!mail.Name().starts_with(options.fileName + "/10/")) continue;
        if (pop3.Retrieve(options.folder + "/part", mail.Number(), nullptr, std::string(mail.Uidl())) != 0) {
            return -1;
        }
        ++parts;
    }
    const double ms = Since(start);
    pop3.Quit();
    std::fprintf(stderr, "download_parts=%d\ndownload_ms=%.1f\ndownload_full_uidl_listings=%llu\n", parts, ms,
                static_cast<unsigned long long>(pop3.ListingCount() - listings));
    return 0;
}

// The heap the index takes, by a copy of it.
void Memory(const Options& options, const std::string& index) {
    POP3 pop3;
    pop3.Configure(options.ip, options.port, options.address, options.password, index, 0, nullptr);
    pop3.SetPlainLoginAllowed(true);
    pop3.Refresh();  // nothing new: the index comes from the file
    pop3.Quit();
    const size_t before = mallinfo2().uordblks;
    MailIndex copy;
    pop3.GetIndex(copy);
    const size_t after = mallinfo2().uordblks;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "index_bytes_per_mail=%.0f\npeak_rss_kb=%ld\n",
                copy.Empty() ? 0.0 : static_cast<double>(after - before) / copy.Size(),
                usage.ru_maxrss);
}

}  // namespace

int main(int argc, char** argv) {
    const bool pipelinedOnly = argc == 7 && std::string(argv[6]) == "pipelined-only";
    if (argc != 6 && !pipelinedOnly) {
        std::fprintf(stderr, "usage: %s IP PORT ADDRESS DELAY_MS FILE_NAME [pipelined-only]\n",
                     argv[0]);
        return 2;
    }
    const char* password = std::getenv("HARBOLINTH_BENCH_PASSWORD");
    if (password == nullptr) {
        std::fprintf(stderr, "HARBOLINTH_BENCH_PASSWORD is not set\n");
        return 2;
    }
    char folder[] = "/tmp/harbolinth-slow-listing-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    Options options{argv[1], static_cast<uint16_t>(std::atoi(argv[2])), argv[3], password,
                    static_cast<uint32_t>(std::atoi(argv[4])), argv[5], folder};
    const std::string dir(folder);
    int step = 0;
    const auto fresh = [&] { return dir + "/FileList" + std::to_string(++step) + ".xml"; };
    // The mail layer's diagnostics go to standard output; the figures to standard error.
    const auto print = [](const char* key, const Run& run) {
        std::fprintf(stderr, "%s_ms=%.1f (result %d, %zu mails)\n", key, run.ms, run.result, run.mails);
    };

    const Run serverPipelined = Listing(options, 0, true, fresh());
    const Run pipelined = Listing(options, options.delayMs, true, fresh());
    const std::string pipelinedInterruptedIndex = fresh();
    const Run firstHalfPipelined = Listing(options, options.delayMs, true, pipelinedInterruptedIndex, 0.5);
    const Run secondHalfPipelined = Listing(options, options.delayMs, true, pipelinedInterruptedIndex);
    print("server_pipelined", serverPipelined);
    print("pipelined", pipelined);
    print("pipelined_cut_at_half", firstHalfPipelined);
    print("pipelined_after_cut", secondHalfPipelined);

    const double d = options.delayMs;
    const double windows = static_cast<double>((pipelined.mails + 63) / 64);
    std::fprintf(stderr, "mails=%zu delay_ms=%u\n", pipelined.mails, options.delayMs);
    std::fprintf(stderr,
                 "pipelined: %.1f ms against one round trip per 64 headers plus the server's "
                 "time (%.1f ms): ratio %.2f (goal <= 1.5)\n",
                 pipelined.ms, windows * d + serverPipelined.ms,
                 pipelined.ms / (windows * d + serverPipelined.ms));
    std::fprintf(stderr,
                 "cut at half and run again, pipelined: %.1f ms against %.1f ms: ratio %.2f "
                 "(goal <= 1.1)\n",
                 firstHalfPipelined.ms + secondHalfPipelined.ms, pipelined.ms,
                 (firstHalfPipelined.ms + secondHalfPipelined.ms) / pipelined.ms);
    std::string downloadIndex = pipelinedInterruptedIndex;
    if (!pipelinedOnly) {
        const Run serverSingle = Listing(options, 0, false, fresh());
        const Run single = Listing(options, options.delayMs, false, fresh());
        const std::string interruptedIndex = fresh();
        const Run firstHalf = Listing(options, options.delayMs, false, interruptedIndex, 0.5);
        const Run secondHalf = Listing(options, options.delayMs, false, interruptedIndex);
        print("server_one_at_a_time", serverSingle);
        print("one_at_a_time", single);
        print("one_at_a_time_cut_at_half", firstHalf);
        print("one_at_a_time_after_cut", secondHalf);
        const double mails = static_cast<double>(single.mails);
        std::fprintf(stderr,
                     "one at a time: %.1f ms against one round trip per mail (%.1f ms): ratio "
                     "%.2f (goal <= 1.1); with the server's time (%.1f ms): ratio %.2f\n",
                     single.ms, mails * d, single.ms / (mails * d), mails * d + serverSingle.ms,
                     single.ms / (mails * d + serverSingle.ms));
        std::fprintf(stderr,
                     "cut at half and run again, one at a time: %.1f ms against %.1f ms: ratio "
                     "%.2f (goal <= 1.1)\n",
                     firstHalf.ms + secondHalf.ms, single.ms,
                     (firstHalf.ms + secondHalf.ms) / single.ms);
        downloadIndex = interruptedIndex;
    }
    std::fflush(stderr);
    if (Download(options, downloadIndex) != 0) std::fprintf(stderr, "download failed\n");
    Memory(options, downloadIndex);
    std::filesystem::remove_all(dir);
    return 0;
}
