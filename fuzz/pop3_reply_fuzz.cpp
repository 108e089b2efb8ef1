// Feeds arbitrary server replies to the POP3 reply parsers: the end of a reply found in a
// stream, the UIDL and LIST listings, and the Subject and Date of a TOP reply as the mail
// index keeps them.
//
// The first byte is a cut position (as a share of the length); the rest is what the server
// says. Beyond "no crash, no hang, no over-read":
//   - the reply ends at the same byte whether it arrives whole or in two pieces;
//   - every listed id is non-empty and holds only bytes above 0x20 (not 0x7F), every message
//     number is positive and every size non-negative;
//   - the subject kept in the index is valid UTF-8 without NUL, CR or LF;
//   - an index made of what was parsed is written and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/pop3/MailIndexFile.h"
#include "mail/pop3/Pop3Listing.h"
#include "mail/pop3/Pop3ReplyScanner.h"
#include "mail/pop3/TopHeaders.h"
#include "platform/TextCodec.h"

namespace {

using namespace harbolinth;

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckScanner(std::string_view reply, size_t cut) {
    for (const bool multiLine : {false, true}) {
        Pop3ReplyScanner whole(multiLine);
        const size_t takenWhole = whole.Feed(reply);
        Pop3ReplyScanner pieces(multiLine);
        size_t taken = pieces.Feed(reply.substr(0, cut));
        if (!pieces.Done()) {
            Check(taken == cut);
            taken += pieces.Feed(reply.substr(cut));
        }
        Check(taken == takenWhole && pieces.Done() == whole.Done());
        Check(takenWhole <= reply.size());
        Check(whole.Done() || takenWhole == reply.size());
        Check(whole.StatusLine().size() <= Pop3ReplyScanner::kStatusLineLimit);
        Check(pieces.StatusLine() == whole.StatusLine() && pieces.Positive() == whole.Positive());
    }
}

bool IsIndexSafe(std::string_view text) {
    return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    CheckScanner(reply, reply.size() * data[0] / 255);

    const UidlMap uidls = Pop3Listing::ParseUidls(reply);
    for (const auto& [uid, number] : uidls) {
        Check(!uid.empty() && number > 0);
        for (char c : uid) Check(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
    }
    const SizeMap sizes = Pop3Listing::ParseSizes(reply);
    for (const auto& [number, bytes] : sizes) Check(number > 0 && bytes >= 0);

    const TopHeaders headers = TopHeaders::Parse(reply);
    const MailIndexEntry entry = headers.ToEntry(1, sizes.empty() ? 0 : sizes.begin()->second);
    Check(platform::IsValidUtf8(entry.name) && IsIndexSafe(entry.name) && IsIndexSafe(entry.date));
    Check(entry.sender.has_value() && IsIndexSafe(*entry.sender));

    // The index file keeps whatever the parsers hand it.
    MailIndex index;
    for (const auto& [uid, number] : uidls) index.Put(uid, entry);
    index.Put("fixed-id", entry);
    // The file's reader sees its CR LF line breaks as plain LF.
    std::string document = MailIndexFile::Document(index);
    std::erase(document, '\r');
    MailIndex read;
    Check(MailIndexFile::Parse(document, read));
    std::vector<MailRecord> expected(index.begin(), index.end());
    for (MailRecord& mail : expected) mail.SetNumber(0);
    Check(read == MailIndex(std::move(expected)));
    return 0;
}
