#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/ResultCodes.h"

namespace harbolinth::platform {

// Results besides S_OK, E_INVALIDARG and E_FAIL. Every one of them comes back within the
// probe time: no caller waits for the bus's own 25-second time-out.
// No credential stored for the user (ERROR_NOT_FOUND).
inline constexpr HRESULT kCredentialNotFound = MakeHResult(0x80070490u);
// No session bus, or nobody on it provides the Secret Service (ERROR_NO_SUCH_LOGON_SESSION:
// no credential store for this session).
inline constexpr HRESULT kCredentialServiceMissing = MakeHResult(0x80070520u);
// A Secret Service is registered but did not answer within the probe time (ERROR_TIMEOUT).
inline constexpr HRESULT kCredentialServiceTimedOut = MakeHResult(0x800705B4u);
// The service answers but its keyring is locked or missing and could not be unlocked or made,
// typically because no one can be asked for its password (ERROR_CANCELLED).
inline constexpr HRESULT kCredentialStoreLocked = MakeHResult(0x800704C7u);

// Passwords in the Secret Service (GNOME Keyring, KWallet), one item per user name and prefix.
// An item carries the attributes "prefix" and "user" under the schema
// "net.harbolinth.Credential", so that listing a prefix is one search and storing a user again
// replaces the item. The password never touches a file of ours.
//
// Calls block while the service works (and while it asks the user to unlock a keyring), so
// callers on the window thread should hand them to a worker. Safe to use from several threads.
class CredentialStore {
public:
    static constexpr uint32_t kDefaultProbeTimeoutMs = 3000;

    // prefix: "UserHarbolinth" for accounts, "ProxyHarbolinth" for the proxy. probeTimeoutMs
    // bounds the check that a service is there and answering, done before every call; it
    // includes the start of a service the bus launches on demand.
    explicit CredentialStore(std::string prefix, uint32_t probeTimeoutMs = kDefaultProbeTimeoutMs);

    const std::string& GetPrefix() const { return prefix_; }

    // Stores or replaces the password of user. E_INVALIDARG for an empty user name or a text
    // holding a zero byte.
    HRESULT StoreCredential(std::string_view user, std::string_view password) const;
    // kCredentialNotFound when nothing is stored for user.
    HRESULT ReadCredential(std::string_view user, std::string& password) const;
    // kCredentialNotFound when nothing was stored for user.
    HRESULT DeleteCredential(std::string_view user) const;
    // The users of this prefix that have a password, in the order the service gives them;
    // items stored by other programs or under other prefixes are not listed.
    HRESULT ListCredentialUsers(std::vector<std::string>& users) const;

    // True for the results that mean "no usable store in this session": the password can be
    // kept for this run only.
    static bool IsUnavailable(HRESULT result);

private:
    HRESULT Probe() const;

    std::string prefix_;
    uint32_t probeTimeoutMs_;
};

}  // namespace harbolinth::platform
