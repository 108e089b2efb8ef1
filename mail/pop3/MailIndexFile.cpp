#include "mail/pop3/MailIndexFile.h"

#include "infra/xml/XmlParser.h"
#include "infra/xml/XmlReader.h"
#include "infra/xml/XmlWriter.h"
#include "mail/pop3/MailIndexReader.h"
#include "platform/AtomicFile.h"

namespace harbolinth {
namespace {

constexpr std::string_view kFileFieldPrefix = "X-Harbolinth-";

// The file keeps every line break as CR LF, those inside texts too.
void AppendStored(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
}

void AppendField(std::string& out, std::string_view name, std::string_view text) {
    out += "\t\t\t<";
    out += name;
    out += '>';
    AppendStored(out, XmlWriter::Escape(text));
    out += "</";
    out += name;
    out += ">\r\n";
}

// The fields a part mail carries about its file, named as in the mail without the
// "X-Harbolinth-" that every one of them begins with.
void AppendFileFields(std::string& out, const StoredFileFacts& file) {
    const std::string lines = file.HeaderLines();
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find("\r\n", at);
        const std::string_view line(lines.data() + at, end - at);
        const size_t colon = line.find(": ");
        AppendField(out, line.substr(kFileFieldPrefix.size(), colon - kFileFieldPrefix.size()),
                    line.substr(colon + 2));
        at = end + 2;
    }
}

}  // namespace

std::string MailIndexFile::Document(const MailIndex& index) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    if (index.Empty()) return out + "\t<root/>\r\n";
    // Texts are short: about twice the packed records.
    out.reserve(out.size() + index.Size() * 256);
    out += "\t<root>\r\n";
    for (const MailRecord& mail : index) {
        out += "\t\t<Mail>\r\n";
        AppendField(out, "Id", mail.Uidl());
        AppendField(out, "Name", mail.Name());
        AppendField(out, "Date", mail.Date());
        AppendField(out, "Size", std::to_string(mail.Size()));
        if (const auto sender = mail.Sender()) AppendField(out, "Sender", *sender);
        AppendFileFields(out, mail.File());
        out += "\t\t</Mail>\r\n";
    }
    out += "\t</root>\r\n";
    return out;
}

bool MailIndexFile::Parse(std::string_view text, MailIndex& index) {
    // As the reader of the other files: the document ends at the first zero byte.
    text = text.substr(0, text.find('\0'));
    MailIndexReader reader;
    if (!XmlParser(&reader, false).Parse(text.data(), text.size()) || !reader.SawRoot()) {
        return false;
    }
    index = MailIndex(std::move(reader.Records()));
    return true;
}

int32_t MailIndexFile::Load(const std::string& path, MailIndex& index) {
    std::string text;
    if (!XmlReader::ReadTextFile(path, text)) return -1;
    return Parse(text, index) ? 0 : -1;
}

int32_t MailIndexFile::Save(const std::string& path, const MailIndex& index) {
    return platform::AtomicFile::Replace(path, Document(index)) == 0 ? 0 : -1;
}

}  // namespace harbolinth
