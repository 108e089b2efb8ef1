#pragma once

#include <QString>
#include <string>

namespace harbolinth {

// Text that came from mail (names, senders) as the window shows it: plain text, with the
// control characters and the bidirectional overrides and isolates taken out, so that a
// name cannot hide its real extension or fake a line of its own.
class MailText {
public:
    static QString Plain(const QString& text);
    static QString Plain(const std::u16string& text);
    static QString Plain(const std::string& utf8);
};

}  // namespace harbolinth
