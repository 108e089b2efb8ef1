#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/ObjectInfo.h"

namespace harbolinth {

// A file as the drives and panes see it. Byte strings are UTF-8.
class ItemInfo : public ObjectInfo {
public:
    ItemInfo() : ObjectInfo(ObjectKind::Item) {}

    std::u16string name;       // as shown (a local ".tmp" file without that extension)
    std::u16string extraText;
    std::u16string path;
    std::vector<std::string> partFiles;   // local files carrying part n of an upload
    std::vector<std::string> recipients;  // further addresses an upload also goes to
    std::string password;                 // meaningful when encrypted is 1
    std::string remoteKey;                // the drive's own key (mailbox: first mail's UIDL)
    int32_t packed = 0;                   // 1: content is a set of archive volumes
    uint64_t size = 0;
    uint64_t modifiedTime = 0;            // FILETIME
    int32_t encrypted = 0;
    std::map<int32_t, int32_t> parts;     // part index -> mail message number
    int32_t isFolder = 0;                 // 1: a whole folder travelling as one archive
    bool incomplete = false;
    int64_t sequence = 0;  // download target: part of the next write; mailbox: first message
    // Mailbox items: the From addresses of the file's mails, as the mails give them (empty
    // when they name none), and whether that is anyone but the account itself: a friend's
    // file, or a stranger's mail made to look like one of the account's own.
    std::string sender;
    bool foreignSender = false;
    // Mailbox items whose mails say so: whether size is the file's own (else the size of
    // the mails), the SHA-256 (hex) of each part's attachment by part index and of the
    // whole file (empty when not told), and the file's own modification time (FILETIME; 0
    // when not told: the file then takes modifiedTime, the time it was stored).
    bool originalSize = false;
    std::map<int32_t, std::string> partSha256;
    // Mailbox items: further mails carrying a part already in parts (a part mailed twice),
    // by part index, in mailbox order; a download takes one of them when the first copy
    // fails the part's hash.
    std::map<int32_t, std::vector<int32_t>> spareParts;
    std::string fileSha256;
    uint64_t fileTime = 0;
};

}  // namespace harbolinth
