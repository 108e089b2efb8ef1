// Times the download side against a real server (see run-pop3-download.sh): Retrieve of
// every mail of the mailbox into a file, then ExtractAttachment of its attachment.
//
//   pop3_download_bench HOST PORT ADDRESS WORK_DIR
//       Prints mails= and download_ms= (login included).
//   pop3_download_bench HOST PORT ADDRESS WORK_DIR purge
//       Deletes every mail of the mailbox.
//
// The password comes from the environment variable HARBOLINTH_BENCH_PASSWORD.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mail/mime/MimeDecoder.h"
#include "mail/pop3/POP3.h"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: pop3_download_bench HOST PORT ADDRESS WORK_DIR [purge]\n");
        return 2;
    }
    const char* password = std::getenv("HARBOLINTH_BENCH_PASSWORD");
    if (!password) return 2;
    const std::string work = argv[4];
    harbolinth::POP3 pop3;
    if (pop3.Configure(argv[1], std::atoi(argv[2]), argv[3], password, work + "/FileList.xml", 1,
                       nullptr) != 0) {
        return 2;
    }
    // The index (and with it the message numbers) is not part of what is timed.
    if (const int32_t result = pop3.Refresh(); result != 0) {
        std::fprintf(stderr, "refresh failed: %d\n", result);
        return 1;
    }
    harbolinth::MailIndex index;
    pop3.GetIndex(index);
    if (argc == 6) {
        for (const auto& mail : index) pop3.Delete(mail.Number());
        return pop3.Quit() == 0 ? 0 : 1;
    }
    pop3.Quit();

    const auto start = std::chrono::steady_clock::now();
    for (const auto& indexed : index) {
        const int32_t number = indexed.Number();
        const std::string mail = work + "/mail" + std::to_string(number);
        const std::string part = work + "/part" + std::to_string(number);
        if (const int32_t result = pop3.Retrieve(mail, number); result != 0) {
            std::fprintf(stderr, "retrieve %d failed: %d\n", number, result);
            return 1;
        }
        if (harbolinth::MimeDecoder::ExtractAttachment(mail, part) != 0) {
            std::fprintf(stderr, "extract %d failed\n", number);
            return 1;
        }
    }
    pop3.Quit();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("mails=%zu\ndownload_ms=%.0f\n", index.Size(), elapsed.count());
    return 0;
}
