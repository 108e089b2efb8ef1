#pragma once

#include <string>
#include <string_view>

#include "config/AccountRecord.h"
#include "config/SettingsFolders.h"

namespace harbolinth {

// "Config.xml": the accounts' servers, ports, SSL, block size and compression, the
// fingerprint of a server certificate the user trusts, and whether logins may go in the
// clear (the last two are elements written only when set, which older readers pass over; an
// account without the element requires STLS/STARTTLS). Passwords are never part of it.
//
// Loading returns 0 for a whole file, 1 when the file was damaged and the accounts before
// the damage were loaded, -1 when nothing could be read. Saving returns 0, or -1 when the
// file cannot be written. Values are written with the predefined entities escaped, so a "<"
// or "&" in a value reads back as it was.
class AccountSettings {
public:
    static constexpr std::string_view kFileName = "Config.xml";
    static constexpr std::string_view kTrustedFingerprintElement = "TrustedFingerprint";
    static constexpr std::string_view kPlainLoginElement = "PlainLogin";

    explicit AccountSettings(SettingsFolders folders);

    // Adds the file's accounts to the map; a name already present keeps its first record.
    int LoadAccounts(AccountMap& accounts) const;
    // Writes the whole map, in map order.
    int SaveAccounts(const AccountMap& accounts) const;

    // The same, on the text of the file (line feeds only).
    static int ParseAccounts(std::string_view document, AccountMap& accounts);
    static std::string ComposeAccounts(const AccountMap& accounts);

private:
    SettingsFolders folders_;
};

}  // namespace harbolinth
