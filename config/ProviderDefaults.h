#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/AccountRecord.h"

namespace harbolinth {

// Server names suggested from a mail address, and the login dialog's defaults.
class ProviderDefaults {
public:
    struct Row {
        std::string_view suffix;  // "@" and the domain
        std::string_view pop3Server;
        int32_t pop3Port;
        std::string_view smtpServer;
        int32_t smtpPort;
        bool setsSsl;  // ticks the SSL box; the other rows leave it as it is
    };

    // The dialog's four server fields and its SSL box.
    struct Fields {
        std::string pop3Server;
        int32_t pop3Port = 110;
        std::string smtpServer;
        int32_t smtpPort = 25;
        int32_t ssl = 0;
    };

    // Row 2 is a provider that speaks TLS from the first byte (995 and 465).
    static const std::array<Row, 3>& Rows();

    // The dialog on opening: row 1's servers, ports 110 and 25, block size 5, compression on,
    // SSL off.
    static AccountRecord DialogDefaults();

    // Fills the fields from the typed address: the first row whose suffix the text contains
    // after its first character, else "pop3." and "smtp." before the text after the first "@"
    // with ports 110 and 25. A text with no "@" after its first character changes nothing
    // (false).
    static bool SuggestServers(std::string_view address, Fields& fields);
};

}  // namespace harbolinth
