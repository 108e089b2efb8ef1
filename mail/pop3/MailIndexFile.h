#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/pop3/MailIndexEntry.h"

namespace harbolinth {

class XmlNode;

// The index file FileList.xml:
//   <root>
//     <Mail><Id>uidl</Id><Name>subject</Name><Date>date text</Date><Size>123</Size>
//           <Sender>address</Sender></Mail>
//     ...
//   </root>
// one Mail per entry in index order, written formatted behind the XML declaration. Every
// text is escaped, so an id or a date holding "<" or "&" cannot spoil the file. Message
// numbers are not kept. Sender comes last, where readers that do not know it skip it; a
// Mail without it (an older file) loads with the sender unknown, an empty one stands for a
// mail without a From header.
class MailIndexFile {
public:
    // Replaces index with the file's entries. 0; -1 when the file is missing, empty or not
    // XML (the index is then left alone). A Mail without an Id is skipped; an id listed
    // twice keeps its first entry; a Name that is not UTF-8 (written by the Windows
    // version) is read as GB18030.
    static int32_t Load(const std::string& path, MailIndex& index);

    // 0, or -1 when the file cannot be written. A save that is cut short (a crash, a full
    // disk) leaves the file as the last complete save left it.
    static int32_t Save(const std::string& path, const MailIndex& index);

    // The tree Save writes, and the entries Load takes from a tree.
    static std::unique_ptr<XmlNode> ToTree(const MailIndex& index);
    static MailIndex FromTree(const XmlNode& root);
};

}  // namespace harbolinth
