#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mailstore/IndexedMail.h"
#include "store/ItemInfo.h"

namespace harbolinth {

// Turns the mails of a mailbox (in index order, by UIDL) into the stored files they make
// up. A file "name" uploaded in P parts is every mail from one sender whose Subject begins
// "name/P/"; a file with fewer parts than P is listed as incomplete unless a file of that
// name from that sender was listed already. Mails whose Subject has no positive part count
// are not files.
//
// Anyone can mail the account a Subject of this shape, so the sender is part of what makes
// a file: a stranger's part is never joined with the account's own parts of that name, and
// a stranger's copy neither hides nor replaces the account's file. Files of other senders
// are listed all the same (friends send files this way), marked foreignSender.
//
// Cost: one pass to group the mails by prefix, then for each file at most P of its group;
// a stranger's mails claiming huge part counts cost no more than the mails themselves.
class MailboxListing {
public:
    // accountAddress: the account's own address (compared without regard to letter case).
    explicit MailboxListing(const std::vector<IndexedMail>& mails,
                            std::string_view accountAddress = {});

    const std::vector<ItemInfo>& Items() const { return items_; }
    // Paths of the items are containerPath + name.
    std::vector<ItemInfo> ItemsIn(const std::u16string& containerPath) const;

private:
    std::vector<ItemInfo> items_;
};

}  // namespace harbolinth
