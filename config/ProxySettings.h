#pragma once

#include <cstdint>
#include <string>

namespace harbolinth {

// The proxy through which the mail connections are relayed. The password lives in memory and
// in the credential store only.
class ProxySettings {
public:
    // Values of type, as the proxy dialog offers them.
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kHttp = 1;
    static constexpr int32_t kSocks4 = 2;
    static constexpr int32_t kSocks5 = 3;
    // Stored and shown, but no relay is made for it: the connections go direct.
    static constexpr int32_t kTelnet = 4;

    // The port as the dialog's field shows it: empty for 0.
    static std::string PortFieldText(int32_t port);

    // Whether the mail connections go through the proxy and it asks for a password.
    bool NeedsPassword() const {
        return (type == kHttp || type == kSocks4 || type == kSocks5) && !userName.empty();
    }

    int32_t type = kNone;
    std::string server;
    int32_t port = 0;
    std::string userName;
    std::string password;
};

}  // namespace harbolinth
