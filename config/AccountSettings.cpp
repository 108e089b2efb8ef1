/*
 * Reads and writes the accounts file. Parsing walks the root's child elements, turns each one that
 * has children into an AccountRecord field by field, and keys it by its Name. Composing writes one
 * User element per map entry, with escaped values. LoadAccounts and SaveAccounts only add file
 * access through the folders around ParseAccounts and ComposeAccounts and pass their results on.
 */
#include "config/AccountSettings.h"

#include <memory>
#include <utility>

#include "config/SettingsFile.h"
#include "config/SettingsReader.h"
#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlWriter.h"

namespace harbolinth {

namespace {

// An element for which the cursor yields no child at all is not taken as an account.
bool HasElementChildren(const XmlNode& node) {
    XmlNode::ChildCursor cursor;
    node.FirstChildNode(cursor);
    return node.NextChildNode(cursor) != nullptr;
}

// Unknown element names are passed over, and a missing element keeps the AccountRecord default.
// The three flags are folded: any positive number becomes 1, anything else 0.
void ReadField(const XmlNode& field, AccountRecord& record) {
    const std::string& name = field.GetLocalName();
    const std::string& text = field.GetText();
    if (name == "Name") {
        record.userName = text;
    } else if (name == "POP3Server") {
        record.pop3Server = text;
    } else if (name == "SMTPServer") {
        record.smtpServer = text;
    } else if (name == "POP3Port") {
        record.pop3Port = SettingsReader::ReadNumber(text);
    } else if (name == "SMTPPort") {
        record.smtpPort = SettingsReader::ReadNumber(text);
    } else if (name == "FileBlockSize") {
        record.blockSize = SettingsReader::ReadNumber(text);
    } else if (name == "SSL") {
        record.ssl = SettingsReader::ReadNumber(text) > 0 ? 1 : 0;
    } else if (name == "Compress") {
        record.compress = SettingsReader::ReadNumber(text) > 0 ? 1 : 0;
    } else if (name == AccountSettings::kTrustedFingerprintElement) {
        record.trustedFingerprint = text;
    } else if (name == AccountSettings::kPlainLoginElement) {
        record.plainLogin = SettingsReader::ReadNumber(text) > 0 ? 1 : 0;
    }
}

AccountRecord ReadAccount(const XmlNode& element) {
    AccountRecord record;
    XmlNode::ChildCursor cursor;
    element.FirstChildNode(cursor);
    while (const XmlNode* field = element.NextChildNode(cursor)) ReadField(*field, record);
    return record;
}

// The value goes through XmlWriter::Escape, so a "<" in a server name is written as text and does
// not open an element.
std::string Element(std::string_view name, std::string_view value) {
    std::string out = "<";
    out += name;
    out += '>';
    out += XmlWriter::Escape(value);
    out += "</";
    out += name;
    out += '>';
    return out;
}

std::string Element(std::string_view name, int32_t value) {
    return Element(name, std::to_string(value));
}

}  // namespace

AccountSettings::AccountSettings(SettingsFolders folders) : folders_(std::move(folders)) {}

int AccountSettings::LoadAccounts(AccountMap& accounts) const {
    std::string content;
    if (!SettingsFile::Read(folders_.ConfigFile(kFileName), content)) return -1;
    return ParseAccounts(content, accounts);
}

int AccountSettings::SaveAccounts(const AccountMap& accounts) const {
    return SettingsFile::Write(folders_.ConfigFile(kFileName), ComposeAccounts(accounts));
}

int AccountSettings::ParseAccounts(std::string_view document, AccountMap& accounts) {
    SettingsReader reader;
    bool intact = false;
    // A root with intact false still yields the accounts read before the damage.
    const std::unique_ptr<XmlNode> root = reader.Parse(document, intact);
    if (!root) return -1;
    XmlNode::ChildCursor cursor;
    root->FirstChildNode(cursor);
    while (const XmlNode* element = root->NextChildNode(cursor)) {
        if (!HasElementChildren(*element)) continue;
        AccountRecord record = ReadAccount(*element);
        std::string name = record.userName;
        // emplace leaves an existing key untouched, so a duplicate Name, or an account already in
        // the caller's map, keeps its first record.
        accounts.emplace(std::move(name), std::move(record));
    }
    return intact ? 0 : 1;
}

std::string AccountSettings::ComposeAccounts(const AccountMap& accounts) {
    std::string out = "<root>\n";
    for (const auto& [name, record] : accounts) {
        out += "\t<User>\n";
        // The Name written is the map key, not record.userName, so a record filed under another
        // key is saved under that key.
        out += Element("Name", name);
        out += Element("POP3Server", record.pop3Server);
        out += Element("POP3Port", record.pop3Port);
        out += " \t\t\t\t\t\t\t";
        out += Element("SMTPServer", record.smtpServer);
        out += Element("SMTPPort", record.smtpPort);
        out += Element("SSL", record.ssl);
        out += Element("FileBlockSize", record.blockSize);
        out += Element("Compress", record.compress);
        // Only when set, so that a file without trusted certificates stays as it always was;
        // readers that do not know the element pass over it.
        if (!record.trustedFingerprint.empty()) {
            out += Element(kTrustedFingerprintElement, record.trustedFingerprint);
        }
        // Written only when nonzero, so a file without it reads back as the default 0, which
        // requires STLS/STARTTLS.
        if (record.plainLogin != 0) out += Element(kPlainLoginElement, 1);
        out += "\n\t</User>\n";
    }
    out += "</root>";
    return out;
}

}  // namespace harbolinth
