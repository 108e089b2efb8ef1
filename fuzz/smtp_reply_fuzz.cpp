// Feeds arbitrary server bytes to the SMTP reply parser, the way the client's reader does:
// one reply after another out of the same stream, each reply fed in pieces.
//
// The first byte selects the piece size (1 to 256); the rest is what the server says.
//
// Beyond "no crash, no hang, no over-read": the replies do not depend on how the stream was
// cut; a complete reply took exactly its lines up to a line feed and all its lines carry
// the same code; nothing grows beyond the parser's bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mail/smtp/SmtpResponse.h"

namespace {

using harbolinth::SmtpResponse;

struct Parsed {
    SmtpResponse::Status status;
    int code;
    std::string text;
    std::vector<std::string> lines;
    bool operator==(const Parsed&) const = default;
};

// Splits the stream into replies; stops at the first one that is not complete.
std::vector<Parsed> ParseStream(std::string_view stream, size_t piece) {
    std::vector<Parsed> replies;
    SmtpResponse reply;
    size_t offset = 0;
    for (;;) {
        while (offset < stream.size() && reply.GetStatus() == SmtpResponse::Status::Incomplete) {
            const std::string_view chunk = stream.substr(offset, piece);
            const size_t took = reply.Feed(chunk);
            if (took > chunk.size()) std::abort();
            offset += took;
            if (took < chunk.size() && reply.GetStatus() == SmtpResponse::Status::Incomplete) {
                std::abort();  // it may stop early only at the end of the reply
            }
        }
        replies.push_back({reply.GetStatus(), reply.Code(), reply.Text(), reply.Lines()});
        if (!reply.IsComplete() || offset == stream.size()) return replies;
        reply.Clear();
    }
}

void CheckComplete(const Parsed& reply) {
    if (reply.text.empty() || reply.text.back() != '\n') std::abort();
    if (reply.text.size() > SmtpResponse::kMaxSize) std::abort();
    if (reply.lines.empty() || reply.code < 0 || reply.code > 999) std::abort();
    // Every line of the text starts with the code; only the last is not a continuation.
    const std::string code = reply.text.substr(0, 3);
    size_t start = 0;
    size_t count = 0;
    while (start < reply.text.size()) {
        const size_t end = reply.text.find('\n', start);
        if (end == std::string::npos) std::abort();
        if (reply.text.compare(start, 3, code) != 0) std::abort();
        const bool last = end + 1 == reply.text.size();
        const bool continued = end - start > 3 && reply.text[start + 3] == '-' &&
                               !(end - start == 4 && reply.text[start + 3] == '\r');
        if (continued == last) std::abort();
        start = end + 1;
        ++count;
    }
    if (count != reply.lines.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::vector<Parsed> whole = ParseStream(stream, stream.size() + 1);
    if (ParseStream(stream, piece) != whole) std::abort();
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].status == SmtpResponse::Status::Complete) {
            CheckComplete(whole[i]);
        } else if (i + 1 != whole.size()) {
            std::abort();
        }
        if (whole[i].text.size() > SmtpResponse::kMaxSize) std::abort();
    }

    SmtpResponse reply;
    reply.Feed(stream);
    reply.HasExtension("STARTTLS");
    reply.HasExtension("");
    return 0;
}
