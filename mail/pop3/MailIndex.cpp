/*
 * Keeps mails_ as a vector sorted by UIDL with no UIDL twice, and every method that changes it
 * keeps that order. The constructors sort and deduplicate. Find, Put and Remove binary-search
 * through LowerBound, Merge joins a sorted batch in one pass, and KeepListed walks in step with
 * the listing. FindNumber scans linearly, since message numbers are not the sort key.
 */
#include "mail/pop3/MailIndex.h"

#include <algorithm>
#include <iterator>

namespace harbolinth {
namespace {

bool UidlLess(const MailRecord& a, const MailRecord& b) {
    return a.Uidl() < b.Uidl();
}

bool SameUidl(const MailRecord& a, const MailRecord& b) {
    return a.Uidl() == b.Uidl();
}

// Sorted by UIDL, the first of each UIDL kept.
void SortUnique(std::vector<MailRecord>& records) {
    // stable_sort keeps records with equal UIDLs in the order they were given, and unique keeps
    // the first of each run. For example, [b, a1, a2] sorts to [a1, a2, b] and becomes [a1, b].
    std::stable_sort(records.begin(), records.end(), UidlLess);
    records.erase(std::unique(records.begin(), records.end(), SameUidl), records.end());
}

template <typename Iterator>
Iterator LowerBound(Iterator begin, Iterator end, std::string_view uidl) {
    // Returns the first record whose UIDL is not less than the key, which is either the match or
    // the insertion point; callers check equality themselves.
    return std::lower_bound(begin, end, uidl,
                            [](const MailRecord& mail, std::string_view key) { return mail.Uidl() < key; });
}

}  // namespace

MailIndex::MailIndex(std::vector<MailRecord> records) : mails_(std::move(records)) {
    SortUnique(mails_);
}

MailIndex::MailIndex(std::initializer_list<std::pair<std::string_view, MailIndexEntry>> entries) {
    mails_.reserve(entries.size());
    for (const auto& [uidl, entry] : entries) mails_.emplace_back(uidl, entry);
    SortUnique(mails_);
}

const MailRecord* MailIndex::Find(std::string_view uidl) const {
    const auto found = LowerBound(mails_.begin(), mails_.end(), uidl);
    // A hit needs the equality test, because lower_bound may stop at a larger UIDL.
    return found != mails_.end() && found->Uidl() == uidl ? &*found : nullptr;
}

const MailRecord* MailIndex::FindNumber(int32_t number) const {
    const auto found = std::find_if(mails_.begin(), mails_.end(),
                                    [number](const MailRecord& mail) { return mail.Number() == number; });
    return found != mails_.end() ? &*found : nullptr;
}

void MailIndex::Put(std::string_view uidl, const MailIndexEntry& entry) {
    const auto at = LowerBound(mails_.begin(), mails_.end(), uidl);
    // The UIDL is unchanged, so replacing the record in place keeps the order.
    if (at != mails_.end() && at->Uidl() == uidl) {
        *at = MailRecord(uidl, entry);
    } else {
        // Inserting at the lower bound keeps the order but shifts every later record.
        mails_.emplace(at, uidl, entry);
    }
}

void MailIndex::Merge(std::vector<MailRecord>& records) {
    if (records.empty()) return;
    // The one-pass merge below needs the batch sorted and without duplicates.
    SortUnique(records);
    std::vector<MailRecord> merged;
    merged.reserve(mails_.size() + records.size());
    auto old = mails_.begin();
    for (MailRecord& record : records) {
        while (old != mails_.end() && old->Uidl() < record.Uidl()) merged.push_back(std::move(*old++));
        // Skips an old mail with the same UIDL, so the new record replaces it. For example, old
        // [a, c, e] and batch [c', d] give [a, c', d, e].
        if (old != mails_.end() && old->Uidl() == record.Uidl()) ++old;
        merged.push_back(std::move(record));
    }
    std::move(old, mails_.end(), std::back_inserter(merged));
    mails_ = std::move(merged);
    // The records were moved from, so they are cleared rather than left as husks.
    records.clear();
}

void MailIndex::KeepListed(const UidlMap& listing) {
    // Both go in byte-wise order of the UIDL. A listed number is never 0, so 0 marks the
    // mails to drop.
    auto listed = listing.begin();
    for (MailRecord& mail : mails_) {
        while (listed != listing.end() && std::string_view(listed->first) < mail.Uidl()) ++listed;
        const bool found = listed != listing.end() && listed->first == mail.Uidl();
        mail.SetNumber(found ? listed->second : 0);
    }
    // Removes the marked mails in one pass and keeps the rest in order.
    std::erase_if(mails_, [](const MailRecord& mail) { return mail.Number() == 0; });
}

bool MailIndex::Remove(std::string_view uidl) {
    const auto at = LowerBound(mails_.begin(), mails_.end(), uidl);
    if (at == mails_.end() || at->Uidl() != uidl) return false;
    mails_.erase(at);
    return true;
}

}  // namespace harbolinth
