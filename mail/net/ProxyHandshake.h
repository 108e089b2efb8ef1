#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/net/ByteChannel.h"

namespace harbolinth {

// Opens a tunnel through a proxy over an already connected channel: HTTP CONNECT
// (RFC 9110 9.3.6, basic authentication RFC 7617), SOCKS 4 and 4A, SOCKS 5 (RFC 1928, user
// name and password RFC 1929). Reads take exactly the bytes the protocol states, so that
// nothing the server sends after the reply is consumed here. Failures are reported on
// standard error with "ERROR: " in front; passwords never are.
class ProxyHandshake {
public:
    enum class Outcome {
        Open,       // the tunnel is open; the channel now carries the destination's bytes
        Failed,     // the run ends
        Reconnect,  // connect to the proxy again (see RedirectHost, BasicAuth, ResolveHere)
    };

    static constexpr size_t kLineLimit = 1023;

    struct Target {
        std::string host;                // the destination as given
        uint16_t port = 0;
        std::optional<uint32_t> address; // network order, when the destination is an IPv4 address
    };

    // Called at most once per handshake, when a password is needed; nothing means there
    // is none.
    using PasswordSource = std::function<std::optional<std::string>()>;

    ProxyHandshake(ByteChannel& channel, std::string user, PasswordSource passwords);

    // basicAuth: send the Proxy-Authorization line at once (a 407 of an earlier attempt
    // asked for it). A 407 with a basic challenge answers Reconnect with BasicAuth() set;
    // a 302 answers Reconnect with the new proxy in RedirectHost/RedirectPort.
    Outcome Http(const Target& target, bool basicAuth);
    // A destination given as an IPv4 address goes in the plain SOCKS 4 form; a host name
    // in the 4A form (address 0.0.0.1, then the name). A 4A request rejected with 91
    // answers Reconnect with ResolveHere() set: ask again with the address resolved here.
    Outcome Socks4(const Target& target);
    // methods: the authentication methods to offer; empty offers 0 (none) and 2 (user
    // name and password).
    Outcome Socks5(const Target& target, const std::vector<uint8_t>& methods);

    bool BasicAuth() const { return basicAuth_; }
    const std::string& RedirectHost() const { return redirectHost_; }
    int RedirectPort() const { return redirectPort_; }
    bool ResolveHere() const { return resolveHere_; }
    // After Failed: the proxy wanted a login it did not get (no acceptable method, no
    // password, or user name and password refused).
    bool LoginRefused() const { return loginRefused_; }

    // RFC 4648 base64 with "=" fill and no line breaks.
    static std::string Base64(const std::string& text);
    // The standard meaning of a SOCKS 5 reply code and of a SOCKS 4 reply code.
    static const char* Socks5ReplyText(int code);
    static const char* Socks4ReplyText(int code);
    // SOCKS5_AUTH's method names ("none", "gssapi", "userpass", "chap") as method numbers;
    // unknown names are skipped.
    static std::vector<uint8_t> ParseSocks5Methods(const std::string& list);

private:
    // Reads one line up to its line feed (kept); characters beyond kLineLimit are dropped.
    bool ReadLine(std::string& line);
    bool ReadHeaders(const std::function<bool(const std::string&)>& onLine);
    std::optional<std::string> Password();
    Outcome MarkLoginRefused(Outcome outcome);
    Outcome HttpChallenge(bool authSent);
    Outcome HttpRedirect();

    ByteChannel& channel_;
    std::string user_;
    PasswordSource passwords_;
    std::optional<std::string> password_;
    bool passwordAsked_ = false;
    bool basicAuth_ = false;
    std::string redirectHost_;
    int redirectPort_ = 0;
    bool resolveHere_ = false;
    bool loginRefused_ = false;
};

}  // namespace harbolinth
