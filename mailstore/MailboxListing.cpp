#include "mailstore/MailboxListing.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "mail/mime/MailAddressList.h"
#include "mailstore/MailDate.h"
#include "mailstore/PartSubject.h"
#include "mailstore/SafeFileName.h"
#include "platform/TextCodec.h"

namespace harbolinth {
namespace {

// The sender as a grouping key: addresses differ only in letter case for nobody.
std::string SenderKey(const std::string& sender) {
    std::string key = sender;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// What makes one file: its sender and the start of its Subjects. A NUL cannot occur in
// either.
std::string FileKey(const std::string& sender, const std::string& prefix) {
    return SenderKey(sender) + '\0' + prefix;
}

}  // namespace

MailboxListing::MailboxListing(const std::vector<IndexedMail>& mails,
                               std::string_view accountAddress) {
    std::vector<PartSubject> parsed;
    parsed.reserve(mails.size());
    // Positions of the mails that truly begin with their own prefix, grouped by sender and
    // prefix.
    std::unordered_map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < mails.size(); ++i) {
        parsed.push_back(PartSubject::Parse(mails[i].subject));
        const PartSubject& part = parsed.back();
        if (part.partCount <= 0) continue;
        const std::string prefix = part.Prefix();
        if (mails[i].subject.compare(0, prefix.size(), prefix) == 0) {
            groups[FileKey(mails[i].sender, prefix)].push_back(i);
        }
    }

    std::set<std::pair<std::string, std::u16string>> listedNames;
    std::string previousKey;
    bool first = true;
    for (size_t i = 0; i < mails.size(); ++i) {
        const PartSubject& part = parsed[i];
        // Consecutive mails of one file are handled once. The part count belongs to what
        // makes a file: two uploads of one name with other counts are two files, even when
        // their mails follow each other.
        const std::string key = FileKey(mails[i].sender, part.Prefix());
        if (!first && key == previousKey) continue;
        first = false;
        previousKey = key;
        if (part.partCount <= 0) continue;
        const std::u16string name = SafeFileName(platform::Utf8ToUtf16(part.name));
        const std::pair<std::string, std::u16string> senderAndName{SenderKey(mails[i].sender),
                                                                   name};

        const auto group = groups.find(key);
        if (group == groups.end()) continue;
        const std::vector<size_t>& members = group->second;
        const auto from = std::lower_bound(members.begin(), members.end(), i);

        std::map<int32_t, int32_t> partMap;
        std::map<int32_t, std::string> partSha256;
        std::map<int32_t, std::vector<int32_t>> spareParts;
        // A part mailed twice (a resent part) neither fills the place of another part nor
        // is lost: the first copy makes the part, the others are spares. The walk ends at
        // the first new part once every part is there, and after as many spares as parts
        // (at least kSparesWalked, so that a few resent parts never hide the rest), so a
        // name stored over and over costs no more than its parts.
        constexpr int64_t kSparesWalked = 64;
        const int64_t spareLimit = std::max<int64_t>(part.partCount, kSparesWalked);
        int64_t spares = 0;
        for (auto it = from; it != members.end(); ++it) {
            const int32_t index = parsed[*it].partIndex;
            if (partMap.count(index)) {
                spareParts[index].push_back(mails[*it].number);
                if (++spares >= spareLimit) break;
                continue;
            }
            if (static_cast<int64_t>(partMap.size()) >= part.partCount) break;
            partMap.emplace(index, mails[*it].number);
            const std::string& hash = mails[*it].file.partSha256;
            if (!hash.empty()) partSha256.emplace(index, hash);
        }
        const bool complete = static_cast<int64_t>(partMap.size()) >= part.partCount;
        if (!complete && listedNames.count(senderAndName)) continue;

        ItemInfo item;
        item.name = name;
        item.remoteKey = mails[i].uidl;
        item.sequence = mails[i].number;
        item.packed = part.mode == 1 || part.mode == 2 ? 1 : 0;
        item.encrypted = part.mode == 2 ? 1 : 0;
        // The file's own size when its mails tell it, else what its mails take.
        const StoredFileFacts& file = mails[i].file;
        item.originalSize = file.fileSize.has_value();
        item.size = file.fileSize ? *file.fileSize
                                  : static_cast<uint64_t>(std::max(mails[i].size, 0)) * partMap.size();
        item.fileSha256 = file.fileSha256;
        item.fileTime = file.fileTime.value_or(0);
        item.partSha256 = std::move(partSha256);
        item.spareParts = std::move(spareParts);
        item.modifiedTime = ParseMailDate(mails[i].date);
        item.parts = std::move(partMap);
        item.incomplete = !complete;
        item.sender = mails[i].sender;
        item.foreignSender = !MailAddressList::SameAddress(mails[i].sender, accountAddress);
        listedNames.insert(senderAndName);
        items_.push_back(std::move(item));
    }
}

std::vector<ItemInfo> MailboxListing::ItemsIn(const std::u16string& containerPath) const {
    std::vector<ItemInfo> items = items_;
    for (ItemInfo& item : items) item.path = containerPath + item.name;
    return items;
}

}  // namespace harbolinth
