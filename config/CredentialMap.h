#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret/CredentialStore.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// Passwords by user name under one prefix: "UserHarbolinth" for the accounts,
// "ProxyHarbolinth" for the proxy. They go to the Secret Service; when the session has none
// (or its keyring cannot be used), they are kept in the memory of this process for the rest
// of the run instead, and never written anywhere.
//
// The calls block while the service works; keep them off the window thread.
class CredentialMap {
public:
    static constexpr std::string_view kAccountPrefix = "UserHarbolinth";
    static constexpr std::string_view kProxyPrefix = "ProxyHarbolinth";
    // StoreCredential's result when the password is kept for this run only (a success).
    static constexpr HRESULT kKeptForThisRun = 2;

    explicit CredentialMap(
        std::string_view prefix,
        uint32_t probeTimeoutMs = platform::CredentialStore::kDefaultProbeTimeoutMs);

    // S_OK when the service stored it, kKeptForThisRun, or a failure (E_INVALIDARG for an
    // empty user name).
    HRESULT StoreCredential(std::string_view user, std::string_view password);
    // From the service, else from this run's memory; platform::kCredentialNotFound or the
    // service's failure when neither has it.
    HRESULT ReadCredential(std::string_view user, std::string& password);
    // Removes the password from both places. S_OK when either had it.
    HRESULT DeleteCredential(std::string_view user);
    // The service's users of this prefix, then those known only to this run. S_OK also when
    // the service is missing (the list then holds this run's users alone).
    HRESULT ListCredentialUsers(std::vector<std::string>& users);

    // True exactly once per run, after a password could not be remembered: the caller says
    // once that it will not be remembered.
    static bool TakeNotRememberedNotice();

private:
    platform::CredentialStore store_;
};

}  // namespace harbolinth
