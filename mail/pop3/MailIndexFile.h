#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/pop3/MailIndex.h"

namespace harbolinth {

// The index file FileList.xml:
//   <root>
//     <Mail><Id>uidl</Id><Name>subject</Name><Date>date text</Date><Size>123</Size>
//           <Sender>address</Sender>
//           <Part-SHA256>hex</Part-SHA256><File-SHA256>hex</File-SHA256>
//           <File-Size>123</File-Size><File-Time>1765621494.0000000</File-Time></Mail>
//     ...
//   </root>
// one Mail per entry in index order, written formatted behind the XML declaration, line
// breaks as CR LF. Every text is escaped, so an id or a date holding "<" or "&" cannot
// spoil the file. Message numbers are not kept. Sender comes last, where readers that do
// not know it skip it; a Mail without it (an older file) loads with the sender unknown, an
// empty one stands for a mail without a From header. The four fields of a part mail about
// its file (see StoredFileFacts) follow, each only when the mail carries it.
//
// The file is written and read as a stream, never as a tree of the whole document: a
// refresh of a big mailbox saves it every few hundred headers.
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

    // The bytes Save writes.
    static std::string Document(const MailIndex& index);
    // Load from a document as the XML reader sees a file (line breaks as plain LF); false,
    // with index left alone, when it is not XML.
    static bool Parse(std::string_view text, MailIndex& index);
};

}  // namespace harbolinth
