#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/xml/XmlListener.h"
#include "mail/pop3/MailIndexEntry.h"
#include "mail/pop3/MailRecord.h"

namespace harbolinth {

// Takes the entries of an index file straight from the parser's events, without a tree of
// the whole document (which took some forty times the file's size). Reads what the tree
// reading took: every element under the root is a mail, its child elements are its
// fields by local name, a field's text is its first text; a field with no content at
// all is passed over (an empty Sender still says "no sender"), a mail without an Id is
// left out.
class MailIndexReader : public XmlListener {
public:
    // The mails in the order of the document; whether a root element was seen.
    std::vector<MailRecord>& Records() { return records_; }
    bool SawRoot() const { return sawRoot_; }

    void OnStartElement(std::string_view name) override;
    void OnAttribute(std::string_view name, std::string_view value) override;
    void OnText(std::string_view text) override;
    void OnComment(std::string_view text) override;
    void OnEndElement(std::string_view name) override;

private:
    enum Depth { kRoot = 1, kMail = 2, kField = 3 };

    void EndField();

    std::vector<MailRecord> records_;
    bool sawRoot_ = false;
    int depth_ = 0;
    std::string uidl_;
    MailIndexEntry entry_;
    std::string field_;
    bool fieldHasContent_ = false;
    std::optional<std::string> fieldText_;
};

}  // namespace harbolinth
