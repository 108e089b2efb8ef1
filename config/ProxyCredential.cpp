/*
 * Moves the proxy password between the credential map and ProxySettings. Store swaps the previous
 * user's entry for the current one, and Read chooses a stored user and password to put back into
 * the settings.
 */
#include "config/ProxyCredential.h"

#include <string>
#include <vector>

namespace harbolinth {

HRESULT ProxyCredential::Store(CredentialMap& credentials, std::string_view previousUser,
                               const ProxySettings& settings) {
    if (settings.userName.empty()) return S_FALSE;
    // The old entry goes before the new one is stored, so a changed user name leaves no password
    // under the old name.
    if (!previousUser.empty()) credentials.DeleteCredential(previousUser);
    return credentials.StoreCredential(settings.userName, settings.password);
}

HRESULT ProxyCredential::Read(CredentialMap& credentials, ProxySettings& settings) {
    std::vector<std::string> users;
    if (HRESULT listed = credentials.ListCredentialUsers(users); Failed(listed)) return listed;
    HRESULT result = S_FALSE;
    // Entries that cannot be read or have empty passwords are passed over; each usable one
    // overwrites the one before.
    for (const std::string& user : users) {
        std::string password;
        if (Failed(credentials.ReadCredential(user, password)) || password.empty()) continue;
        settings.userName = user;
        settings.password = std::move(password);
        result = S_OK;
    }
    return result;
}

}  // namespace harbolinth
