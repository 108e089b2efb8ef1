/*
 * Loads, saves and edits the list of friend addresses kept in the friends settings file.
 * LoadFriends reads the file through SettingsFile and hands its text to Parse, which appends to
 * the caller's vector, and SaveFriends writes what Compose builds from that vector. AddFromInput
 * merges a typed, semicolon-separated text into the same vector, so a caller loads, adds, then
 * saves.
 */
#include "config/FriendsList.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "config/SettingsFile.h"
#include "config/SettingsReader.h"
#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlWriter.h"

namespace harbolinth {

namespace {

// The white space the XML reader trims from texts.
constexpr std::string_view kWhiteSpace = " \t\r\n";

// An all-white text gives an empty view; otherwise the view runs from the first to the last
// non-white character, so " a@b " gives "a@b".
std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

FriendsList::FriendsList(SettingsFolders folders) : folders_(std::move(folders)) {}

int FriendsList::LoadFriends(std::vector<std::string>& friends) const {
    std::string content;
    if (!SettingsFile::Read(folders_.ConfigFile(kFileName), content)) return -1;
    return Parse(content, friends);
}

int FriendsList::SaveFriends(const std::vector<std::string>& friends) const {
    return SettingsFile::Write(folders_.ConfigFile(kFileName), Compose(friends));
}

int FriendsList::Parse(std::string_view document, std::vector<std::string>& friends) {
    SettingsReader reader;
    bool intact = false;
    const std::unique_ptr<XmlNode> root = reader.Parse(document, intact);
    // -1 only when the reader returns no root; a damaged but readable document still yields its
    // entries and returns 1.
    if (!root) return -1;
    XmlNode::ChildCursor cursor;
    root->FirstChildNode(cursor);
    while (const XmlNode* element = root->NextChildNode(cursor)) {
        friends.push_back(element->GetLocalName() == "Name" ? element->GetText() : std::string());
    }
    return intact ? 0 : 1;
}

std::string FriendsList::Compose(const std::vector<std::string>& friends) {
    std::string out = "<root>\n";
    for (const std::string& address : friends) {
        // Each address is escaped so that markup characters in it cannot break the document.
        out += "<Name>" + XmlWriter::Escape(address) + "</Name>\n";
    }
    out += "</root>";
    return out;
}

bool FriendsList::IsAcceptableInput(std::string_view input) {
    return !input.empty() && input.find('@') != std::string_view::npos;
}

int FriendsList::AddFromInput(std::string_view input, std::vector<std::string>& friends) {
    int added = 0;
    while (!input.empty()) {
        // Without a ';' find returns npos, which min clamps to the rest of the input. For "a@b;
        // c@d" end is 3 and the piece is "a@b".
        const std::size_t end = std::min(input.find(';'), input.size());
        const std::string_view address = Trim(input.substr(0, end));
        // end + 1 also drops the ';'; min stops the last piece, which has no ';', from removing
        // past the end.
        input.remove_prefix(std::min(end + 1, input.size()));
        if (address.empty()) continue;
        // The check covers entries already loaded and earlier pieces of the same input, so
        // "a@b;a@b" adds one.
        if (std::find(friends.begin(), friends.end(), address) != friends.end()) continue;
        friends.emplace_back(address);
        ++added;
    }
    return added;
}

}  // namespace harbolinth
