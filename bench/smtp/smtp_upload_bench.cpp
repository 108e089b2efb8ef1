// The upload side of the mail drive, measured against curl and for its memory.
//
//   smtp_upload_bench compose PARTS_DIR OUT_DIR ADDRESS
//       writes OUT_DIR/<part>.eml: for every part file, exactly the message SMTP::Send
//       sends for it (curl then sends the same bytes);
//   smtp_upload_bench send PARTS_DIR HOST PORT ADDRESS
//       one implicit-TLS connection, one SMTP::Send per part file (name order), Quit;
//   smtp_upload_bench peak PART_FILE HOST PORT ADDRESS
//       one upload of PART_FILE; prints the resident size before it, the peak during it
//       and the difference.
//
// The account's password comes from HARBOLINTH_BENCH_PASSWORD, never from the command line.
// Subjects are "<part file name>/<count>/<index>/0", as the mail drive writes them.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/smtp/MailDate.h"
#include "mail/smtp/MimeComposer.h"
#include "mail/smtp/SMTP.h"
#include "mail/smtp/SMTPAttachment.h"

namespace {

namespace fs = std::filesystem;
using harbolinth::SMTP;

std::vector<fs::path> PartFiles(const fs::path& folder) {
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) parts.push_back(entry.path());
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

std::string Subject(const fs::path& part, size_t count, size_t index) {
    return part.filename().string() + "/" + std::to_string(count) + "/" + std::to_string(index) + "/0";
}

double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// VmRSS or VmHWM of this process, in KiB.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

int Compose(const fs::path& partsDir, const fs::path& outDir, const std::string& address) {
    const std::vector<fs::path> parts = PartFiles(partsDir);
    fs::create_directories(outDir);
    for (size_t i = 0; i < parts.size(); ++i) {
        std::ofstream out(outDir / (parts[i].filename().string() + ".eml"), std::ios::binary);
        out << harbolinth::MimeComposer::HeaderBlock(address, {address}, {},
                                                     Subject(parts[i], parts.size(), i),
                                                     harbolinth::MailDate::Now())
            << harbolinth::MimeComposer::TextPartOpener()
            << harbolinth::MimeComposer::AttachmentPartOpener(parts[i].filename().string());
        harbolinth::SMTPAttachment attachment;
        if (!attachment.Load(parts[i].string())) return 1;
        std::string piece;
        for (bool done = false; !done;) {
            if (!attachment.NextPiece(piece, done)) return 1;
            out << piece;
        }
        // curl ends the data with ".\r\n" after a final line break, as SMTP::Send does.
        out << harbolinth::MimeComposer::ClosingBoundary() << "\r\n";
    }
    return 0;
}

bool ConfigureSmtp(SMTP& smtp, const std::string& host, int port, const std::string& address) {
    const char* password = std::getenv("HARBOLINTH_BENCH_PASSWORD");
    if (password == nullptr) {
        std::fprintf(stderr, "HARBOLINTH_BENCH_PASSWORD is not set\n");
        return false;
    }
    return smtp.Configure(host, port, address, password, true, nullptr) == 0;
}

int Send(const fs::path& partsDir, const std::string& host, int port, const std::string& address) {
    const std::vector<fs::path> parts = PartFiles(partsDir);
    SMTP smtp;
    if (!ConfigureSmtp(smtp, host, port, address)) return 1;
    const double cpuBefore = CpuMs();
    const auto start = std::chrono::steady_clock::now();
    if (const int connected = smtp.Connect(); connected != 0) {
        std::fprintf(stderr, "connect failed: %d\n", connected);
        return 1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const int sent = smtp.Send(parts[i].filename().string(), parts[i].string(),
                                   Subject(parts[i], parts.size(), i));
        if (sent != 0) {
            std::fprintf(stderr, "send failed: %d %s\n", sent, smtp.LastReply().c_str());
            return 1;
        }
    }
    smtp.Quit();
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("send_wall_ms=%.1f send_cpu_ms=%.1f mails=%zu\n", wall, CpuMs() - cpuBefore, parts.size());
    return 0;
}

int Peak(const fs::path& part, const std::string& host, int port, const std::string& address) {
    SMTP smtp;
    if (!ConfigureSmtp(smtp, host, port, address)) return 1;
    const long idle = StatusKiB("VmRSS:");
    // Writing 5 resets the peak to the current size (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
    const int connected = smtp.Connect();
    const int sent = connected == 0 ? smtp.Send(part.filename().string(), part.string(),
                                                Subject(part, 1, 0))
                                    : connected;
    smtp.Quit();
    const long peak = StatusKiB("VmHWM:");
    std::printf("part_mib=%.1f result=%d%s idle_kib=%ld peak_kib=%ld above_idle_mib=%.2f\n",
                fs::file_size(part) / 1048576.0, sent,
                sent == harbolinth::E_MAIL_MESSAGE_REFUSED ? " (refused at the end of the data)" : "",
                idle, peak, (peak - idle) / 1024.0);
    return connected == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "compose") return Compose(args[1], args[2], args[3]);
    if (args.size() == 5 && args[0] == "send") {
        return Send(args[1], args[2], std::atoi(args[3].c_str()), args[4]);
    }
    if (args.size() == 5 && args[0] == "peak") {
        return Peak(args[1], args[2], std::atoi(args[3].c_str()), args[4]);
    }
    std::fprintf(stderr, "usage: see the top of smtp_upload_bench.cpp\n");
    return 2;
}
