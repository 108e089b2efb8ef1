#include "app/netdrive/MailText.h"

namespace harbolinth {

namespace {

bool Hidden(char16_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    // LRM, RLM, ALM, the embeddings and overrides, the isolates.
    if (c == 0x200E || c == 0x200F || c == 0x061C) return true;
    if (c >= 0x202A && c <= 0x202E) return true;
    if (c >= 0x2066 && c <= 0x2069) return true;
    // Line and paragraph separators would break the row.
    return c == 0x2028 || c == 0x2029;
}

}  // namespace

QString MailText::Plain(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (const QChar c : text) {
        if (!Hidden(c.unicode())) plain += c;
    }
    return plain;
}

QString MailText::Plain(const std::u16string& text) {
    return Plain(QString::fromStdU16String(text));
}

QString MailText::Plain(const std::string& utf8) {
    return Plain(QString::fromStdString(utf8));
}

}  // namespace harbolinth
