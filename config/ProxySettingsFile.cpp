/*
 * Reads and writes the proxy settings file, whose root holds an element of field children. Parse
 * walks each child of the root and each field inside it, and ReadField copies the known fields
 * into the settings. Compose writes type, server, port and user name, so the password never
 * reaches the file.
 */
#include "config/ProxySettingsFile.h"

#include <memory>
#include <utility>

#include "config/SettingsFile.h"
#include "config/SettingsReader.h"
#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlWriter.h"

namespace harbolinth {

namespace {

// Unknown field names are ignored, and fields missing from the file leave the earlier values in
// place; when a field repeats, the last one wins.
void ReadField(const XmlNode& field, ProxySettings& settings) {
    const std::string& name = field.GetLocalName();
    const std::string& text = field.GetText();
    if (name == "Type") {
        settings.type = SettingsReader::ReadNumber(text);
    } else if (name == "Server") {
        settings.server = text;
    } else if (name == "Port") {
        settings.port = SettingsReader::ReadNumber(text);
    } else if (name == "UserName") {
        settings.userName = text;
    }
}

}  // namespace

ProxySettingsFile::ProxySettingsFile(SettingsFolders folders) : folders_(std::move(folders)) {}

int ProxySettingsFile::LoadProxySettings(ProxySettings& settings) const {
    std::string content;
    if (!SettingsFile::Read(folders_.ConfigFile(kFileName), content)) return -1;
    return Parse(content, settings);
}

int ProxySettingsFile::SaveProxySettings(const ProxySettings& settings) const {
    return SettingsFile::Write(folders_.ConfigFile(kFileName), Compose(settings));
}

int ProxySettingsFile::Parse(std::string_view document, ProxySettings& settings) {
    SettingsReader reader;
    bool intact = false;
    const std::unique_ptr<XmlNode> root = reader.Parse(document, intact);
    if (!root) return -1;
    XmlNode::ChildCursor cursor;
    root->FirstChildNode(cursor);
    // Every child of the root is read as a group of fields, whatever its name.
    while (const XmlNode* element = root->NextChildNode(cursor)) {
        XmlNode::ChildCursor fieldCursor;
        element->FirstChildNode(fieldCursor);
        while (const XmlNode* field = element->NextChildNode(fieldCursor)) {
            ReadField(*field, settings);
        }
    }
    return intact ? 0 : 1;
}

std::string ProxySettingsFile::Compose(const ProxySettings& settings) {
    std::string out = "<root>\n\t<Proxy>\n";
    // Type and port are written as decimal numbers; server and user name are escaped so that
    // markup characters in them cannot break the document.
    out += "<Type>" + std::to_string(settings.type) + "</Type>";
    out += "<Server>" + XmlWriter::Escape(settings.server) + "</Server>";
    out += "<Port>" + std::to_string(settings.port) + "</Port>";
    out += " \t\t\t\t\t\t";
    out += "<UserName>" + XmlWriter::Escape(settings.userName) + "</UserName>\n";
    out += "\t</Proxy>\n</root>";
    return out;
}

}  // namespace harbolinth
