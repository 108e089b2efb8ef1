#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "mail/pop3/MailIndexEntry.h"

namespace harbolinth {

// One mail of the mail index, packed: a mailbox holds tens of thousands of everyday mails
// beside the few that are parts of stored files, so every text of an entry (UIDL, subject,
// date, sender) lives in one heap block behind a single pointer, and a field that only some
// mails have takes room only in their blocks. The message number sits beside the block:
// every refresh rewrites it.
class MailRecord {
public:
    MailRecord(std::string_view uidl, const MailIndexEntry& entry);
    MailRecord(const MailRecord& other);
    MailRecord& operator=(const MailRecord& other);
    MailRecord(MailRecord&&) noexcept = default;
    MailRecord& operator=(MailRecord&&) noexcept = default;
    ~MailRecord() = default;

    std::string_view Uidl() const;
    // Valid until the server renumbers (see MailIndexEntry).
    int32_t Number() const { return number_; }
    void SetNumber(int32_t number) { number_ = number; }
    int64_t Size() const;
    std::string_view Name() const;
    std::string_view Date() const;
    // The From addresses; none while unknown (an entry an older index file kept).
    std::optional<std::string_view> Sender() const;
    // Empty for a mail that carries none (every mail but the parts this version stored).
    StoredFileFacts File() const;

    MailIndexEntry ToEntry() const;

    friend bool operator==(const MailRecord& a, const MailRecord& b);

private:
    struct Layout;

    Layout ReadLayout() const;
    std::string_view Text(size_t offset, uint32_t length) const;

    std::unique_ptr<char[]> block_;
    int32_t number_ = 0;
};

}  // namespace harbolinth
