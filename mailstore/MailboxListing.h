#pragma once

#include <string>
#include <vector>

#include "mailstore/IndexedMail.h"
#include "store/ItemInfo.h"

namespace harbolinth {

// Turns the mails of a mailbox (in index order, by UIDL) into the stored files they make
// up. A file "name" uploaded in P parts is every mail whose Subject begins "name/P/"; a file
// with fewer parts than P is listed as incomplete unless a file of that name was listed
// already. Mails whose Subject has no positive part count are not files.
//
// Cost: one pass to group the mails by prefix, then for each file at most P of its group;
// a stranger's mails claiming huge part counts cost no more than the mails themselves.
class MailboxListing {
public:
    explicit MailboxListing(const std::vector<IndexedMail>& mails);

    const std::vector<ItemInfo>& Items() const { return items_; }
    // Paths of the items are containerPath + name.
    std::vector<ItemInfo> ItemsIn(const std::u16string& containerPath) const;

private:
    std::vector<ItemInfo> items_;
};

}  // namespace harbolinth
