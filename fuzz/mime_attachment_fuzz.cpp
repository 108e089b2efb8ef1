// Feeds arbitrary bytes to the attachment extractor, as a saved mail file.
//
// The first byte selects. Even: the rest is the mail; the extractor must not crash or hang,
// and it leaves a target file exactly when it reports success. Odd: the rest is an
// attachment, put into the SMTP client's mail layout with base64 lines of a length taken
// from the first byte, saved as a POP3 RETR reply; it must come back byte for byte.
//
// The first byte also sets the size of the reader's buffer, small enough that lines arrive
// in pieces (for the layout, still large enough for its longest header line). The same mail
// is then fed in pieces of a size the first byte sets, as it arrives from the server: the
// result, the target and its hash must be those of the extraction from the file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "mail/mime/AttachmentExtractor.h"

namespace {

std::string Base64Lines(std::string_view bytes, size_t lineLength) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    size_t column = 0;
    auto put = [&](char c) {
        text.push_back(c);
        if (++column == lineLength) text += "\r\n", column = 0;
    };
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t bits = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) bits |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) bits |= static_cast<uint8_t>(bytes[i + 2]);
        put(kAlphabet[bits >> 18 & 63]);
        put(kAlphabet[bits >> 12 & 63]);
        put(i + 1 < bytes.size() ? kAlphabet[bits >> 6 & 63] : '=');
        put(i + 2 < bytes.size() ? kAlphabet[bits & 63] : '=');
    }
    return text + "\r\n";
}

std::string StoredMail(std::string_view attachment, size_t lineLength) {
    return "+OK\r\nFrom: a@b\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
           "Content-type: multipart/mixed; boundary=\"#BOUNDARY#\"\r\n\r\n"
           "\r\n--#BOUNDARY#\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
           "\r\n\r\n--#BOUNDARY#\r\nContent-Type: application/octet-stream; name=\"p.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"p.bin\"\r\n\r\n" +
           Base64Lines(attachment, lineLength) + "\r\n--#BOUNDARY#--\r\n.\r\n";
}

const std::string& Scratch() {
    static const std::string dir = [] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/mime-fuzz-XXXXXX"
                                                            : "/tmp/mime-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return dir;
}

void RemoveScratch() {
    std::remove((Scratch() + "/mail").c_str());
    std::remove((Scratch() + "/target").c_str());
    std::remove((Scratch() + "/fed").c_str());
    std::remove(Scratch().c_str());
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool roundTrip = (data[0] & 1) != 0;
    // The folder is made before the clean-up is registered, so it outlives the clean-up.
    static const bool cleanupRegistered = !Scratch().empty() && std::atexit(RemoveScratch) == 0;
    (void)cleanupRegistered;
    const std::string mailPath = Scratch() + "/mail";
    const std::string targetPath = Scratch() + "/target";
    std::remove(targetPath.c_str());
    {
        std::ofstream mail(mailPath, std::ios::binary | std::ios::trunc);
        if (roundTrip) {
            mail << StoredMail(rest, 1 + (data[0] >> 1) % 100);
        } else {
            mail << rest;
        }
    }
    const size_t bufferSize = roundTrip ? 64 + data[0] % 128 : 2 + data[0] % 256;
    harbolinth::AttachmentExtractor extractor(targetPath, bufferSize);
    const harbolinth::HRESULT result = extractor.Extract(mailPath);
    const bool targetExists = std::ifstream(targetPath).good();
    if (harbolinth::Succeeded(result) != targetExists) std::abort();
    if (roundTrip && (result != harbolinth::S_OK || ReadAll(targetPath) != rest)) std::abort();

    const std::string fedPath = Scratch() + "/fed";
    std::remove(fedPath.c_str());
    const std::string mail = ReadAll(mailPath);
    const size_t piece = 1 + data[0] % 37;
    harbolinth::AttachmentExtractor fed(fedPath, bufferSize);
    for (size_t at = 0; at < mail.size() && fed.Feed(std::string_view(mail).substr(at, piece)); at += piece) {
    }
    const harbolinth::HRESULT fedResult = fed.Finish();
    if (fedResult != result) std::abort();
    if (harbolinth::Succeeded(result) &&
        (ReadAll(fedPath) != ReadAll(targetPath) || fed.AttachmentSha256() != extractor.AttachmentSha256())) {
        std::abort();
    }
    return 0;
}
