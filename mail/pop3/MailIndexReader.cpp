/*
 * Builds index records from parser events by counting element depth: 1 is the root, 2 a mail, 3 a
 * field. Fields collect into uidl_ and entry_, and the mail's end tag appends them to records_
 * when an Id was read. Depth is only counted, never checked against names.
 */
#include "mail/pop3/MailIndexReader.h"

#include <cstdlib>

#include "mail/mime/CharsetConverter.h"

namespace harbolinth {
namespace {

int64_t ParseSize(const std::string& text) {
    // strtoll stops at the first non-digit, so "123abc" gives 123; negative, empty or unreadable
    // text gives 0.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value > 0 ? value : 0;
}

}  // namespace

void MailIndexReader::OnStartElement(std::string_view name) {
    ++depth_;
    if (depth_ == kRoot) {
        sawRoot_ = true;
    } else if (depth_ == kMail) {
        // Resetting here keeps one mail's fields from leaking into the next.
        uidl_.clear();
        entry_ = MailIndexEntry{};
    } else if (depth_ == kField) {
        field_ = name;
        fieldHasContent_ = false;
        // Cleared so that OnText keeps only this field's first text.
        fieldText_.reset();
    } else if (depth_ == kField + 1) {
        // A child element inside a field counts as content, though its text is not taken, because
        // OnText ignores other depths.
        fieldHasContent_ = true;
    }
}

void MailIndexReader::OnAttribute(std::string_view, std::string_view) {}

void MailIndexReader::OnText(std::string_view text) {
    if (depth_ != kField) return;
    fieldHasContent_ = true;
    // Only the first text counts: for Name holding "a", a comment and then "b", the name is "a".
    if (!fieldText_) fieldText_ = std::string(text);
}

void MailIndexReader::OnComment(std::string_view) {
    if (depth_ == kField) fieldHasContent_ = true;
}

void MailIndexReader::OnEndElement(std::string_view) {
    if (depth_ == kField) EndField();
    // A mail whose Id was missing or had no content is dropped here.
    if (depth_ == kMail && !uidl_.empty()) records_.emplace_back(uidl_, entry_);
    --depth_;
}

void MailIndexReader::EndField() {
    const std::string text = fieldText_.value_or(std::string());
    // Sender is set before the content check, so an empty Sender element records a known empty
    // sender.
    if (field_ == "Sender") entry_.sender = text;
    if (!fieldHasContent_) return;
    if (field_ == "Id") {
        uidl_ = text;
    } else if (field_ == "Name") {
        entry_.name = CharsetConverter::LegacyTextToUtf8(text);
    } else if (field_ == "Date") {
        entry_.date = text;
    } else if (field_ == "Size") {
        entry_.size = ParseSize(text);
    } else {
        // The fields of a part mail about its file, named as in the mail without the prefix.
        entry_.file.Take("X-Harbolinth-" + field_, text);
    }
}

}  // namespace harbolinth
