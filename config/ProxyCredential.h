#pragma once

#include <string_view>

#include "config/CredentialMap.h"
#include "config/ProxySettings.h"

namespace harbolinth {

// The proxy password's round trip through the credential map (prefix "ProxyHarbolinth").
class ProxyCredential {
public:
    // On confirming the proxy dialog: with a user name, the password of the previous user name
    // goes and the new one is stored under the new name. Nothing happens without a user name.
    static HRESULT Store(CredentialMap& credentials, std::string_view previousUser,
                         const ProxySettings& settings);

    // On opening the proxy dialog: the last listed user with a non-empty password gives the
    // user name and password. S_FALSE, with settings unchanged, when there is none.
    static HRESULT Read(CredentialMap& credentials, ProxySettings& settings);
};

}  // namespace harbolinth
