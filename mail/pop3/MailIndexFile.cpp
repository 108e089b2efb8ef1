#include "mail/pop3/MailIndexFile.h"

#include <cstdlib>

#include "infra/xml/XmlNode.h"
#include "infra/xml/XmlReader.h"
#include "infra/xml/XmlWriter.h"
#include "mail/mime/CharsetConverter.h"

namespace harbolinth {
namespace {

void AddTextChild(XmlNode& parent, const char* name, const std::string& text) {
    auto child = std::make_unique<XmlNode>(name);
    child->AddText(text, false);
    parent.AddChild(std::move(child));
}

int64_t ParseSize(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value > 0 ? value : 0;
}

}  // namespace

std::unique_ptr<XmlNode> MailIndexFile::ToTree(const MailIndex& index) {
    auto root = std::make_unique<XmlNode>("root");
    for (const auto& [uid, entry] : index) {
        auto mail = std::make_unique<XmlNode>("Mail");
        AddTextChild(*mail, "Id", uid);
        AddTextChild(*mail, "Name", entry.name);
        AddTextChild(*mail, "Date", entry.date);
        AddTextChild(*mail, "Size", std::to_string(entry.size));
        if (entry.sender) AddTextChild(*mail, "Sender", *entry.sender);
        root->AddChild(std::move(mail));
    }
    return root;
}

MailIndex MailIndexFile::FromTree(const XmlNode& root) {
    MailIndex index;
    XmlNode::ChildCursor cursor;
    root.FirstChildNode(cursor);
    while (const XmlNode* mail = root.NextChildNode(cursor)) {
        std::string uid;
        MailIndexEntry entry;
        XmlNode::ChildCursor fieldCursor;
        mail->FirstChildNode(fieldCursor);
        while (const XmlNode* field = mail->NextChildNode(fieldCursor)) {
            const std::string& name = field->GetLocalName();
            if (name == "Sender") entry.sender = field->GetText();
            if (field->GetChildren().empty()) continue;
            const std::string& text = field->GetText();
            if (name == "Id") {
                uid = text;
            } else if (name == "Name") {
                entry.name = CharsetConverter::LegacyTextToUtf8(text);
            } else if (name == "Date") {
                entry.date = text;
            } else if (name == "Size") {
                entry.size = ParseSize(text);
            }
        }
        if (!uid.empty()) index.emplace(std::move(uid), std::move(entry));
    }
    return index;
}

int32_t MailIndexFile::Load(const std::string& path, MailIndex& index) {
    XmlReader reader(true);
    const std::unique_ptr<XmlNode> root = reader.ParseFile(path);
    if (!root) return -1;
    index = FromTree(*root);
    return 0;
}

int32_t MailIndexFile::Save(const std::string& path, const MailIndex& index) {
    const std::unique_ptr<XmlNode> root = ToTree(index);
    return XmlWriter().ReplaceFile(*root, path, true) ? 0 : -1;
}

}  // namespace harbolinth
