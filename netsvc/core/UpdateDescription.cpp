/*
 * Validates an update description and turns it into an UpdateDescription. Parse checks the size,
 * parses the XML, and requires a patch root with non-empty version, location and description
 * children. It then reads the version through ProgramVersion::Parse. Each refusal returns nullopt,
 * with its reason passed back through Refuse.
 */
#include "netsvc/core/UpdateDescription.h"

#include <memory>

#include "config/LegacyText.h"
#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlReader.h"

namespace harbolinth {

namespace {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are lowered; other bytes, including non-ASCII ones, must match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<UpdateDescription> Refuse(std::string* whyNot, const char* reason) {
    // The reason is written only when the caller asked for one.
    if (whyNot) *whyNot = reason;
    return std::nullopt;
}

}  // namespace

std::optional<UpdateDescription> UpdateDescription::Parse(std::string_view body,
                                                          std::string* whyNot) {
    if (body.size() > kMaxBytes) return Refuse(whyNot, "the description is too large");
    XmlReader reader(false);
    const std::unique_ptr<XmlNode> root = reader.Parse(body.data(), body.size());
    if (!root) return Refuse(whyNot, "the description is not well-formed");
    // The qualified name is compared, so PATCH or Patch pass, but a prefixed name such as x:patch
    // does not.
    if (!EqualsIgnoringAsciiCase(root->GetQualifiedName(), "patch")) {
        return Refuse(whyNot, "the description's root is not patch");
    }
    const XmlNode* version = root->FindChild("version");
    const XmlNode* location = root->FindChild("location");
    const XmlNode* description = root->FindChild("description");
    if (!version || !location || !description || version->GetText().empty() ||
        location->GetText().empty() || description->GetText().empty()) {
        return Refuse(whyNot, "the description lacks its version, location or text");
    }
    const auto parsed = ProgramVersion::Parse(version->GetText());
    if (!parsed) return Refuse(whyNot, "the description's version is not a version");
    UpdateDescription result;
    result.version = *parsed;
    // Location and description go through LegacyText::ToUtf8, while the version text is parsed as
    // read.
    result.location = LegacyText::ToUtf8(location->GetText());
    result.description = LegacyText::ToUtf8(description->GetText());
    return result;
}

}  // namespace harbolinth
