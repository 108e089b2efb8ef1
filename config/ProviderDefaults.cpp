/*
 * Holds a fixed table of mail providers and uses it to prefill the login dialog's server fields.
 * An address whose domain is not in the table gets server names built from its own domain.
 */
#include "config/ProviderDefaults.h"

namespace harbolinth {

namespace {

// The search starts at position 1, so a match at the very start does not count: a text that is
// only "@qq.com" matches no row.
bool ContainsAfterFirst(std::string_view text, std::string_view part) {
    return !text.empty() && text.find(part, 1) != std::string_view::npos;
}

}  // namespace

const std::array<ProviderDefaults::Row, 3>& ProviderDefaults::Rows() {
    static const std::array<Row, 3> rows = {{
        {"@163.com", "pop.163.com", 110, "smtp.163.com", 25, false},
        {"@qq.com", "pop.qq.com", 995, "smtp.qq.com", 465, true},
        {"@126.com", "pop.126.com", 110, "smtp.126.com", 25, false},
    }};
    return rows;
}

AccountRecord ProviderDefaults::DialogDefaults() {
    AccountRecord record;
    record.pop3Server = Rows()[0].pop3Server;
    record.pop3Port = 110;
    record.smtpServer = Rows()[0].smtpServer;
    record.smtpPort = 25;
    record.blockSize = 5;
    record.compress = 1;
    record.ssl = 0;
    return record;
}

bool ProviderDefaults::SuggestServers(std::string_view address, Fields& fields) {
    for (const Row& row : Rows()) {
        if (!ContainsAfterFirst(address, row.suffix)) continue;
        fields.pop3Server = row.pop3Server;
        fields.pop3Port = row.pop3Port;
        fields.smtpServer = row.smtpServer;
        fields.smtpPort = row.smtpPort;
        if (row.setsSsl) fields.ssl = 1;
        return true;
    }
    if (!ContainsAfterFirst(address, "@")) return false;
    const std::string_view domain = address.substr(address.find('@') + 1);
    fields.pop3Server = "pop3." + std::string(domain);
    fields.pop3Port = 110;
    fields.smtpServer = "smtp." + std::string(domain);
    fields.smtpPort = 25;
    return true;
}

}  // namespace harbolinth
