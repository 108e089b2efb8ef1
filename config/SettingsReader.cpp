/*
 * Builds an XmlNode tree from the parser's events, keeping direct children of the root apart in
 * pending_ until their end tag. A child cut short by a parse error therefore never joins the tree.
 * current_ marks the node that receives attributes, text, comments and children. Parse clears all
 * of this state before and after each run.
 */
#include "config/SettingsReader.h"

#include <algorithm>
#include <limits>

#include "config/LegacyText.h"
#include "config/SettingsFile.h"
#include "infra/xml/XmlNode.h"

namespace harbolinth {

SettingsReader::SettingsReader() : parser_(this, true) {}

SettingsReader::~SettingsReader() = default;

std::unique_ptr<XmlNode> SettingsReader::Parse(std::string_view document, bool& intact) {
    root_.reset();
    pending_.reset();
    current_ = nullptr;
    // find returns npos when there is no zero byte, and substr then keeps the whole text.
    std::string text(document.substr(0, document.find('\0')));
    SettingsFile::JoinLineBreaks(text);
    intact = parser_.Parse(text.data(), text.size());
    // A root child still open when parsing stopped is dropped here.
    pending_.reset();
    current_ = nullptr;
    return std::move(root_);
}

std::unique_ptr<XmlNode> SettingsReader::ParseFile(const std::string& path, bool& intact) {
    intact = false;
    std::string content;
    if (!SettingsFile::Read(path, content)) return nullptr;
    return Parse(content, intact);
}

int32_t SettingsReader::ReadNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The limit is 2147483648, so "-2147483648" gives INT32_MIN, while "99999999999" is clamped to
    // it and then to 2147483647.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Clamping at every digit keeps value * 10 far inside int64.
        value = std::min(value * 10 + (text[i] - '0'), kLimit);
    }
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

void SettingsReader::OnStartElement(std::string_view name) {
    auto node = std::make_unique<XmlNode>(name);
    if (!root_) {
        root_ = std::move(node);
        current_ = root_.get();
        return;
    }
    // A new element directly under the root is built apart and added only when its end tag
    // arrives.
    if (current_ == root_.get()) {
        pending_ = std::move(node);
        current_ = pending_.get();
        return;
    }
    if (current_) current_ = current_->AddChild(std::move(node));
}

void SettingsReader::OnAttribute(std::string_view name, std::string_view value) {
    if (current_) current_->SetAttribute(name, value);
}

void SettingsReader::OnText(std::string_view text) {
    if (current_) current_->AddText(LegacyText::ToUtf8(text), false);
}

void SettingsReader::OnComment(std::string_view text) {
    if (current_) current_->AddComment(text);
}

void SettingsReader::OnEndElement(std::string_view) {
    if (!current_) return;
    if (current_ == pending_.get()) {
        current_ = root_->AddChild(std::move(pending_));
        current_ = root_.get();
        return;
    }
    // The root has no parent, so an end tag there leaves current_ at the root.
    current_ = current_->GetParent() ? current_->GetParent() : current_;
}

}  // namespace harbolinth
