// Feeds a fuzzed mail index to the listing of the mailbox drive: every line of the input is
// one mail, in index order; the text before a tab is its decoded Subject, the text after it
// its Date, and after a second tab its sender. Message numbers count up from 1; the size is
// taken from the line's length.
//
// Beyond "no crash, no hang, no over-read", what the listing hands the panes must hold:
//   - every item starts at a mail of the index (its UIDL, number and Date) whose Subject
//     has a positive part count, and is named after that mail's file name, made safe;
//   - every part is a mail of the same file (same sender, without regard to letter case,
//     and same name and part count as written) whose index is the part's key; no more
//     parts than the count claims;
//   - a complete item has at least as many mails of its file as the count claims (from its
//     first mail on), an incomplete one fewer, and only the first item of a name may be
//     incomplete among those of its sender;
//   - the size is the first mail's size times the parts found;
//   - no more items than mails, and the paths are the container's path plus the name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mailstore/IndexedMail.h"
#include "mailstore/MailDate.h"
#include "mailstore/MailboxListing.h"
#include "mailstore/PartSubject.h"
#include "mailstore/SafeFileName.h"
#include "platform/TextCodec.h"

namespace {

using namespace harbolinth;

void Check(bool condition) {
    if (!condition) std::abort();
}

std::vector<IndexedMail> MailsFrom(std::string_view input) {
    std::vector<IndexedMail> mails;
    size_t pos = 0;
    while (pos < input.size()) {
        size_t end = input.find('\n', pos);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(pos, end - pos);
        pos = end + 1;
        IndexedMail mail;
        mail.number = static_cast<int32_t>(mails.size() + 1);
        char uidl[16];
        std::snprintf(uidl, sizeof uidl, "%08zu", mails.size());  // byte-wise order is index order
        mail.uidl = uidl;
        mail.size = static_cast<int32_t>(line.size() * 977);
        const size_t tab = line.find('\t');
        mail.subject.assign(line.substr(0, tab));
        if (tab != std::string_view::npos) {
            const std::string_view rest = line.substr(tab + 1);
            const size_t second = rest.find('\t');
            mail.date.assign(rest.substr(0, second));
            if (second != std::string_view::npos) mail.sender.assign(rest.substr(second + 1));
        }
        mails.push_back(std::move(mail));
    }
    return mails;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool SameFile(const IndexedMail& mailA, const PartSubject& a, const IndexedMail& mailB,
              const PartSubject& b) {
    return a.name == b.name && a.countText == b.countText && Lower(mailA.sender) == Lower(mailB.sender);
}

// Mails from `first` on whose Subject begins with the file's own prefix.
int64_t MailsOfFile(const std::vector<IndexedMail>& mails, const std::vector<PartSubject>& parsed,
                    size_t first) {
    const std::string prefix = parsed[first].Prefix();
    int64_t count = 0;
    for (size_t i = first; i < mails.size(); ++i) {
        if (SameFile(mails[i], parsed[i], mails[first], parsed[first]) &&
            mails[i].subject.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<IndexedMail> mails =
        MailsFrom(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<PartSubject> parsed;
    std::map<std::string, size_t> byUidl;
    for (size_t i = 0; i < mails.size(); ++i) {
        parsed.push_back(PartSubject::Parse(mails[i].subject));
        byUidl[mails[i].uidl] = i;
    }

    const MailboxListing listing(mails);
    const std::vector<ItemInfo>& items = listing.Items();
    Check(items.size() <= mails.size());
    std::set<std::pair<std::string, std::u16string>> names;
    for (const ItemInfo& item : items) {
        const auto first = byUidl.find(item.remoteKey);
        Check(first != byUidl.end());
        const size_t at = first->second;
        const IndexedMail& mail = mails[at];
        const PartSubject& part = parsed[at];
        Check(part.partCount > 0 && item.sequence == mail.number);
        Check(IsSafeFileName(item.name) && item.name == SafeFileName(platform::Utf8ToUtf16(part.name)));
        Check(item.modifiedTime == ParseMailDate(mail.date));
        Check(item.packed == (part.mode == 1 || part.mode == 2 ? 1 : 0) && item.encrypted == (part.mode == 2));

        Check(!item.parts.empty() && static_cast<int64_t>(item.parts.size()) <= part.partCount);
        for (const auto& [index, number] : item.parts) {
            Check(number >= 1 && static_cast<size_t>(number) <= mails.size());
            const size_t n = static_cast<size_t>(number - 1);
            Check(n >= at && SameFile(mails[n], parsed[n], mail, part) && parsed[n].partIndex == index);
        }
        Check(item.size == static_cast<uint64_t>(mail.size) * item.parts.size());
        const bool enough = MailsOfFile(mails, parsed, at) >= part.partCount;
        Check(item.incomplete != enough);
        Check(item.sender == mail.sender);
        const std::pair<std::string, std::u16string> senderAndName{Lower(mail.sender), item.name};
        Check(!item.incomplete || names.count(senderAndName) == 0);
        names.insert(senderAndName);
    }

    const std::vector<ItemInfo> placed = listing.ItemsIn(u"/heidi@example.org/");
    Check(placed.size() == items.size());
    for (size_t i = 0; i < placed.size(); ++i) Check(placed[i].path == u"/heidi@example.org/" + items[i].name);
    return 0;
}
