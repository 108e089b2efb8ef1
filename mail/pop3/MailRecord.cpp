/*
 * Packs one mail into a single heap block: a 32-byte Layout header, followed by the UIDL, name,
 * date, sender and file-fact texts placed end to end. Accessors copy the header out and return
 * views into the block, so a view lives only as long as the block does. number_ sits outside the
 * block. Copying duplicates the block, and equality compares number_ and the block bytes.
 */
#include "mail/pop3/MailRecord.h"

#include <cstring>
#include <string>

namespace harbolinth {

// The block: this header, then the texts one after the other without terminators; the
// file facts last, as their header lines, and only in the blocks of mails that have them.
struct MailRecord::Layout {
    // senderLength 0 means both an unknown sender and an empty one, so this flag tells them apart.
    enum Flag : uint32_t { kSenderKnown = 1 };

    int64_t size = 0;
    uint32_t uidlLength = 0;
    uint32_t nameLength = 0;
    uint32_t dateLength = 0;
    uint32_t senderLength = 0;
    uint32_t flags = 0;
    uint32_t fileLength = 0;

    // The offsets add up: with a UIDL of 5 bytes, a name of 10 and a date of 3, the name starts at
    // 37, the date at 47 and the sender at 50.
    size_t UidlOffset() const { return sizeof(Layout); }
    size_t NameOffset() const { return UidlOffset() + uidlLength; }
    size_t DateOffset() const { return NameOffset() + nameLength; }
    size_t SenderOffset() const { return DateOffset() + dateLength; }
    size_t FileOffset() const { return SenderOffset() + senderLength; }
    size_t BlockSize() const { return FileOffset() + fileLength; }
};

MailRecord::MailRecord(std::string_view uidl, const MailIndexEntry& entry) : number_(entry.number) {
    Layout layout;
    layout.size = entry.size;
    layout.uidlLength = static_cast<uint32_t>(uidl.size());
    layout.nameLength = static_cast<uint32_t>(entry.name.size());
    layout.dateLength = static_cast<uint32_t>(entry.date.size());
    // An unknown sender leaves senderLength at 0 and the flag clear.
    if (entry.sender) {
        layout.senderLength = static_cast<uint32_t>(entry.sender->size());
        layout.flags |= Layout::kSenderKnown;
    }
    const std::string file = entry.file.HeaderLines();
    layout.fileLength = static_cast<uint32_t>(file.size());
    // The bytes start uninitialized; the copies below write all of them, because the offsets tile
    // the block exactly.
    block_ = std::make_unique_for_overwrite<char[]>(layout.BlockSize());
    std::memcpy(block_.get(), &layout, sizeof layout);
    std::memcpy(block_.get() + layout.UidlOffset(), uidl.data(), uidl.size());
    std::memcpy(block_.get() + layout.NameOffset(), entry.name.data(), entry.name.size());
    std::memcpy(block_.get() + layout.DateOffset(), entry.date.data(), entry.date.size());
    if (entry.sender) {
        std::memcpy(block_.get() + layout.SenderOffset(), entry.sender->data(), entry.sender->size());
    }
    std::memcpy(block_.get() + layout.FileOffset(), file.data(), file.size());
}

MailRecord::MailRecord(const MailRecord& other) : number_(other.number_) {
    // The copy's size comes from the header stored in the other block.
    const size_t size = other.ReadLayout().BlockSize();
    block_ = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(block_.get(), other.block_.get(), size);
}

MailRecord& MailRecord::operator=(const MailRecord& other) {
    // Builds the copy in a temporary before assigning it to this record.
    if (this != &other) *this = MailRecord(other);
    return *this;
}

MailRecord::Layout MailRecord::ReadLayout() const {
    // 8 bytes of size plus six 4-byte fields make 32, and UidlOffset relies on the header being
    // exactly this many bytes.
    static_assert(sizeof(Layout) == 32, "no padding in the header");
    // Copied out: the block is a char array with no promise of alignment.
    Layout layout;
    std::memcpy(&layout, block_.get(), sizeof layout);
    return layout;
}

std::string_view MailRecord::Text(size_t offset, uint32_t length) const {
    // The view points into block_ and is valid only while this record keeps that block.
    return std::string_view(block_.get() + offset, length);
}

std::string_view MailRecord::Uidl() const {
    const Layout layout = ReadLayout();
    return Text(layout.UidlOffset(), layout.uidlLength);
}

int64_t MailRecord::Size() const {
    return ReadLayout().size;
}

std::string_view MailRecord::Name() const {
    const Layout layout = ReadLayout();
    return Text(layout.NameOffset(), layout.nameLength);
}

std::string_view MailRecord::Date() const {
    const Layout layout = ReadLayout();
    return Text(layout.DateOffset(), layout.dateLength);
}

std::optional<std::string_view> MailRecord::Sender() const {
    const Layout layout = ReadLayout();
    // The flag decides this, not the length: a known empty sender returns an empty view.
    if ((layout.flags & Layout::kSenderKnown) == 0) return std::nullopt;
    return Text(layout.SenderOffset(), layout.senderLength);
}

StoredFileFacts MailRecord::File() const {
    const Layout layout = ReadLayout();
    // Mails without file facts skip parsing and return default facts.
    if (layout.fileLength == 0) return {};
    // Each call parses the stored header lines again.
    return StoredFileFacts::FromHeaderLines(Text(layout.FileOffset(), layout.fileLength));
}

MailIndexEntry MailRecord::ToEntry() const {
    MailIndexEntry entry;
    // The UIDL is not part of MailIndexEntry, so only the other fields are rebuilt.
    entry.number = number_;
    entry.size = Size();
    entry.name = std::string(Name());
    entry.date = std::string(Date());
    if (const auto sender = Sender()) entry.sender = std::string(*sender);
    entry.file = File();
    return entry;
}

bool operator==(const MailRecord& a, const MailRecord& b) {
    // The header holds every length, so equal sizes and equal bytes mean equal fields.
    if (a.number_ != b.number_) return false;
    const size_t size = a.ReadLayout().BlockSize();
    return size == b.ReadLayout().BlockSize() &&
           std::memcmp(a.block_.get(), b.block_.get(), size) == 0;
}

}  // namespace harbolinth
