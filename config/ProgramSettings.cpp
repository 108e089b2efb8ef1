/*
 * Holds program-wide settings as a sorted key/value map and moves them to and from the settings
 * file. Parse passes each root child to Set under its qualified name, so names IsUsableKey refuses
 * are dropped. Compose writes the map in key order. The typed getters read the same map and turn
 * malformed text into 0 or -1.
 */
#include "config/ProgramSettings.h"

#include <memory>
#include <utility>

#include "config/SettingsFile.h"
#include "config/SettingsReader.h"
#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlWriter.h"

namespace harbolinth {

namespace {

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

ProgramSettings::ProgramSettings(SettingsFolders folders) : folders_(std::move(folders)) {}

int ProgramSettings::Load() {
    std::string content;
    if (!SettingsFile::Read(folders_.ConfigFile(kFileName), content)) return -1;
    return Parse(content);
}

int ProgramSettings::Save() const {
    return SettingsFile::Write(folders_.ConfigFile(kFileName), Compose());
}

std::string ProgramSettings::Get(std::string_view key, std::string_view fallback) const {
    const auto found = values_.find(key);
    return found == values_.end() ? std::string(fallback) : found->second;
}

bool ProgramSettings::Set(std::string_view key, std::string_view value) {
    // Checked here so that Compose can write the key as an element name without escaping it.
    if (!IsUsableKey(key)) return false;
    values_.insert_or_assign(std::string(key), std::string(value));
    return true;
}

void ProgramSettings::Remove(std::string_view key) {
    // Removing a key that is absent does nothing.
    if (const auto found = values_.find(key); found != values_.end()) values_.erase(found);
}

uint64_t ProgramSettings::GetUnpackLimitBytes() const {
    constexpr uint64_t kBytesPerMegabyte = 1048576;
    const std::string text = Get(kUnpackLimit);
    // The digit check excludes signs and spaces, so stoull cannot throw. Twelve digits stay below
    // 10^12 MB, and times 2^20 that is about 10^18, under the uint64 limit. Example: "512" gives
    // 536870912.
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoull(text) * kBytesPerMegabyte;
}

int32_t ProgramSettings::GetCompressionLevel() const {
    const std::string text = Get(kCompressionLevel);
    // Example: "7" gives 7, while "07", "10" or " 7" give -1.
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') return -1;
    return text[0] - '0';
}

int ProgramSettings::Parse(std::string_view document) {
    SettingsReader reader;
    bool intact = false;
    const std::unique_ptr<XmlNode> root = reader.Parse(document, intact);
    // -1 only when no root comes back; the map then keeps what it held.
    if (!root) return -1;
    XmlNode::ChildCursor cursor;
    root->FirstChildNode(cursor);
    while (const XmlNode* element = root->NextChildNode(cursor)) {
        // A name that Set refuses is skipped without notice; insert_or_assign lets a later equal
        // name overwrite an earlier one.
        Set(element->GetQualifiedName(), element->GetText());
    }
    return intact ? 0 : 1;
}

std::string ProgramSettings::Compose() const {
    std::string out = "<root>\n";
    for (const auto& [key, value] : values_) {
        // The key needs no escaping because Set only admits element-name characters.
        out += "\t<" + key + ">" + XmlWriter::Escape(value) + "</" + key + ">\n";
    }
    out += "</root>";
    return out;
}

bool ProgramSettings::IsUsableKey(std::string_view key) {
    // Example: "UnpackLimitMB" passes, while "7z" and "a b" fail.
    if (key.empty() || !(IsLetter(key.front()) || key.front() == '_')) return false;
    for (char c : key) {
        const bool allowed =
            IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace harbolinth
