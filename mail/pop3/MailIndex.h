#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/pop3/MailIndexEntry.h"
#include "mail/pop3/MailRecord.h"
#include "mail/pop3/Pop3Listing.h"

namespace harbolinth {

// The mail index: the mails of the mailbox by UIDL, in byte-wise order of the UIDL.
// A sorted array of packed records (see MailRecord): at 20,000 mails it takes a fraction
// of what a tree of nodes with a string per field took, and walks in order without
// chasing pointers. Lookups by UIDL are binary searches; many additions at once go
// through Merge, which costs one pass however many there are.
class MailIndex {
public:
    using const_iterator = std::vector<MailRecord>::const_iterator;

    MailIndex() = default;
    // Of records sharing a UIDL, the first one is kept.
    explicit MailIndex(std::vector<MailRecord> records);
    // Fixed contents, as tests write them; a UIDL given twice keeps its first entry.
    MailIndex(std::initializer_list<std::pair<std::string_view, MailIndexEntry>> entries);

    size_t Size() const { return mails_.size(); }
    bool Empty() const { return mails_.empty(); }
    const_iterator begin() const { return mails_.begin(); }
    const_iterator end() const { return mails_.end(); }

    // Null when no mail has this UIDL.
    const MailRecord* Find(std::string_view uidl) const;
    // The first mail in index order with this message number; null for none.
    const MailRecord* FindNumber(int32_t number) const;

    // Adds the mail, or replaces the one of that UIDL. Moves the mails behind it, so many
    // additions go through Merge.
    void Put(std::string_view uidl, const MailIndexEntry& entry);
    // Adds the records and replaces the mails of their UIDLs; of records sharing a UIDL the
    // first one counts. Leaves records empty.
    void Merge(std::vector<MailRecord>& records);
    // Keeps the mails that the listing names, with the listing's numbers; drops the others.
    void KeepListed(const UidlMap& listing);
    // False when no mail had this UIDL.
    bool Remove(std::string_view uidl);
    void Clear() { mails_.clear(); }

    friend bool operator==(const MailIndex&, const MailIndex&) = default;

private:
    // Sorted by UIDL, no UIDL twice.
    std::vector<MailRecord> mails_;
};

}  // namespace harbolinth
