/*
 * Drives the client side of an HTTP CONNECT, SOCKS 4/4A or SOCKS 5 handshake over a ByteChannel,
 * one public call per attempt. Each call writes its request, reads the reply in exact-sized pieces
 * or line by line, and returns Open, Failed or Reconnect. The members it leaves set (basicAuth_,
 * redirectHost_, redirectPort_, resolveHere_, loginRefused_) tell the caller how to try again or
 * why the attempt failed. Password() asks the PasswordSource at most once per object and caches
 * the answer, and every failure passes through Fail, which writes to standard error.
 */
#include "mail/net/ProxyHandshake.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace harbolinth {
namespace {

// Byte values of the SOCKS 4, SOCKS 5 and RFC 1929 wire formats; the address types are those of a
// SOCKS 5 request and reply.
constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kSocks4Rejected = 91;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodGssapi = 1;
constexpr uint8_t kMethodUserPass = 2;
constexpr uint8_t kMethodChap = 3;
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr uint8_t kUserPassVersion = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;

// The printf format attribute lets the compiler check each call's arguments against its format.
ProxyHandshake::Outcome Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "ERROR: " and the formatted message and always returns Failed, so callers can write
// return Fail(...).
ProxyHandshake::Outcome Fail(const char* format, ...) {
    std::fputs("ERROR: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    return ProxyHandshake::Outcome::Failed;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string_view TrimLine(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return last < first ? std::string_view() : text.substr(first, last - first + 1);
}

// What a proxy sent, fit for one diagnostic line: without its line end and with control
// characters shown as '?'.
std::string Printable(std::string_view line) {
    std::string text(TrimLine(line));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

// Big-endian, as both SOCKS versions expect: port 1080 is written as 0x04 0x38.
void AppendPort(std::string& bytes, uint16_t port) {
    bytes += static_cast<char>(port >> 8);
    bytes += static_cast<char>(port & 0xFF);
}

// Copies the four bytes in memory order; the value is already in network order, so that is the
// order on the wire.
void AppendAddress(std::string& bytes, uint32_t networkOrder) {
    const auto* octets = reinterpret_cast<const uint8_t*>(&networkOrder);
    bytes.append(reinterpret_cast<const char*>(octets), 4);
}

// Names only methods this handshake cannot carry out, for the unsupported-method message; any
// other number is printed as digits.
std::string MethodName(uint8_t method) {
    switch (method) {
    case kMethodGssapi: return "gssapi";
    case kMethodChap: return "chap";
    default: return std::to_string(method);
    }
}

}  // namespace

ProxyHandshake::ProxyHandshake(ByteChannel& channel, std::string user, PasswordSource passwords)
    : channel_(channel), user_(std::move(user)), passwords_(std::move(passwords)) {}

// Sets the flag that LoginRefused reports and passes the outcome through, so it can wrap a Fail
// call.
ProxyHandshake::Outcome ProxyHandshake::MarkLoginRefused(Outcome outcome) {
    loginRefused_ = true;
    return outcome;
}

// The source is asked only on the first call, even when it gave nothing; a missing source counts
// as no password.
std::optional<std::string> ProxyHandshake::Password() {
    if (!passwordAsked_) {
        passwordAsked_ = true;
        if (passwords_) password_ = passwords_();
    }
    return password_;
}

// Reads byte by byte so that nothing past the line feed is taken from the channel. A line longer
// than the limit loses its extra characters, line feed included, but reading still stops at the
// line feed.
bool ProxyHandshake::ReadLine(std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        if (!channel_.ReadExact(&c, 1)) return false;
        if (line.size() < kLineLimit) line += c;
        if (c == '\n') return true;
    }
}

// Calls onLine for each header line up to the blank line. Returns false only when the channel
// fails; returns true both at the blank line and when onLine asks to stop early.
bool ProxyHandshake::ReadHeaders(const std::function<bool(const std::string&)>& onLine) {
    std::string line;
    for (;;) {
        if (!ReadLine(line)) return false;
        if (line == "\r\n") return true;
        if (!onLine(line)) return true;
    }
}

ProxyHandshake::Outcome ProxyHandshake::Http(const Target& target, bool basicAuth) {
    // Redirect state from an earlier attempt is cleared so the accessors describe this one.
    basicAuth_ = basicAuth;
    redirectHost_.clear();
    redirectPort_ = 0;
    std::string request =
        "CONNECT " + target.host + ":" + std::to_string(target.port) + " HTTP/1.0\r\n";
    // With basicAuth the credentials go out as "user:password" in Base64 on the first request
    // instead of waiting for a 407.
    if (basicAuth) {
        const auto password = Password();
        if (!password) {
            return MarkLoginRefused(Fail("No password for the proxy user %s.\n", user_.c_str()));
        }
        request += "Proxy-Authorization: Basic " + Base64(user_ + ":" + *password) + "\r\n";
    }
    request += "\r\n";
    if (!channel_.WriteAll(request.data(), request.size())) {
        return Fail("Can't send the request to the proxy.\n");
    }
    std::string status;
    if (!ReadLine(status)) {
        return Fail("Unexpected http response: '%s'.\n", Printable(status).c_str());
    }
    // The code is the number after the first space, so "HTTP/1.0 200 Connection established" gives
    // 200; a non-number gives 0 and falls to the default case.
    const size_t space = status.find(' ');
    if (space == std::string::npos) {
        return Fail("Unexpected http response: '%s'.\n", Printable(status).c_str());
    }
    const long code = std::strtol(status.c_str() + space + 1, nullptr, 10);
    switch (code) {
    case 200:
        // The headers of a 200 must be consumed so that the channel next carries only the
        // destination's bytes.
        if (!ReadHeaders([](const std::string&) { return true; })) {
            return Fail("Can't skip response headers\n");
        }
        return Outcome::Open;
    case 302:
        return HttpRedirect();
    case 407:
        // basicAuth tells HttpChallenge whether credentials already went out, in which case the
        // 407 means they were refused.
        return HttpChallenge(basicAuth);
    case 401:
        // A proxy answers 401 to credentials it refuses; it is no challenge to the relay.
        return MarkLoginRefused(Fail("Authentication failed.\n"));
    default:
        return Fail("Unexpected http response: '%s'.\n", Printable(status).c_str());
    }
}

ProxyHandshake::Outcome ProxyHandshake::HttpChallenge(bool authSent) {
    // Scans the headers for a Proxy-Authenticate field with both a scheme and a realm part. The
    // scan stops at a malformed field or at the first basic scheme; the remaining headers stay
    // unread, since Reconnect means a new connection is made.
    if (authSent) return MarkLoginRefused(Fail("Authentication failed.\n"));
    bool basic = false;
    std::string malformed;
    const bool ended = ReadHeaders([&](const std::string& line) {
        static constexpr std::string_view kField = "Proxy-Authenticate:";
        if (!StartsWithNoCase(line, kField)) return true;
        const std::string_view value = TrimLine(std::string_view(line).substr(kField.size()));
        const size_t blank = value.find_first_of(" \t");
        const std::string_view scheme = value.substr(0, blank);
        const std::string_view realm =
            blank == std::string_view::npos ? std::string_view() : TrimLine(value.substr(blank));
        if (scheme.empty() || realm.empty()) {
            malformed = line;
            return false;
        }
        // A non-basic scheme such as "Digest realm=x" lets the scan go on to later fields.
        basic = Lower(scheme) == "basic";
        return !basic;
    });
    if (!malformed.empty()) {
        return Fail("Unexpected http response: '%s'.\n", Printable(malformed).c_str());
    }
    // ended is false only when the channel failed before the blank line.
    if (!ended && !basic) return Fail("Can't skip response headers\n");
    if (!basic) return MarkLoginRefused(Fail("No basic authentication offered by the proxy.\n"));
    // Setting basicAuth_ asks the next attempt to send credentials at once.
    basicAuth_ = true;
    return Outcome::Reconnect;
}

ProxyHandshake::Outcome ProxyHandshake::HttpRedirect() {
    const bool ended = ReadHeaders([&](const std::string& line) {
        static constexpr std::string_view kField = "Location: ";
        if (!StartsWithNoCase(line, kField)) return true;
        std::string_view location = TrimLine(std::string_view(line).substr(kField.size()));
        if (const size_t slashes = location.find("//"); slashes != std::string_view::npos) {
            location.remove_prefix(slashes + 2);
        }
        location = location.substr(0, location.find('/'));
        const size_t colon = location.find(':');
        redirectHost_ = std::string(location.substr(0, colon));
        redirectPort_ = 0;
        if (colon != std::string_view::npos) {
            const std::string portText(location.substr(colon + 1));
            const long port = std::strtol(portText.c_str(), nullptr, 10);
            redirectPort_ = port > 0 && port <= 0xFFFF ? static_cast<int>(port) : 0;
        }
        return true;
    });
    if (!ended) return Fail("Can't skip response headers\n");
    // Without a usable Location the host stays empty and there is nowhere to reconnect to.
    if (redirectHost_.empty()) return Fail("Redirected by the proxy without a location.\n");
    return Outcome::Reconnect;
}

ProxyHandshake::Outcome ProxyHandshake::Socks4(const Target& target) {
    // The request is version, command, two port bytes, four address bytes, the user id and a NUL.
    std::string request;
    request += static_cast<char>(kSocks4Version);
    request += static_cast<char>(kCommandConnect);
    AppendPort(request, target.port);
    // Many SOCKS 4 servers refuse the 4A form, so an address goes in the plain one.
    AppendAddress(request, target.address ? *target.address : htonl(1));
    request += user_;
    request += '\0';
    // Only the 4A form, used when the destination came as a name, carries that name and a NUL
    // after the user id.
    if (!target.address) {
        request += target.host;
        request += '\0';
    }
    if (!channel_.WriteAll(request.data(), request.size())) {
        return Fail("Can't send the request to the proxy.\n");
    }
    uint8_t reply[8];
    // The reply is always eight bytes; only its second byte, the status, is examined.
    if (!channel_.ReadExact(reply, sizeof reply)) return Fail("Can't read the SOCKS reply.\n");
    if (reply[1] == kSocks4Granted) return Outcome::Open;
    // Servers without 4A support (dante, the usual one on Linux) reject the name form with
    // 91; the plain form with an address resolved here gets through them.
    if (!target.address && reply[1] == kSocks4Rejected) {
        resolveHere_ = true;
        return Outcome::Reconnect;
    }
    return Fail("Got error response: %d: '%s'.\n", reply[1], Socks4ReplyText(reply[1]));
}

ProxyHandshake::Outcome ProxyHandshake::Socks5(const Target& target,
                                               const std::vector<uint8_t>& methods) {
    std::vector<uint8_t> offer = methods;
    if (offer.empty()) offer = {kMethodNone, kMethodUserPass};
    // The method count is a single byte, so at most 255 methods can be offered.
    if (offer.size() > 255) offer.resize(255);
    std::string greeting;
    greeting += static_cast<char>(kSocks5Version);
    greeting += static_cast<char>(offer.size());
    greeting.append(offer.begin(), offer.end());
    if (!channel_.WriteAll(greeting.data(), greeting.size())) {
        return Fail("Can't send the request to the proxy.\n");
    }
    uint8_t choice[2];
    if (!channel_.ReadExact(choice, sizeof choice)) return Fail("Can't read the SOCKS reply.\n");
    // A reply that is not version 5 is treated like 0xFF, as a refusal of every method offered.
    if (choice[0] != kSocks5Version || choice[1] == kNoAcceptableMethod) {
        return MarkLoginRefused(Fail("No auth method accepted.\n"));
    }
    if (choice[1] == kMethodUserPass) {
        const auto password = Password();
        if (!password) {
            return MarkLoginRefused(Fail("No password for the proxy user %s.\n", user_.c_str()));
        }
        // RFC 1929 gives the user name and the password one length byte each, so neither may
        // exceed 255 bytes.
        if (user_.size() > 255 || password->size() > 255) {
            return MarkLoginRefused(Fail("Authentication failed.\n"));
        }
        std::string login;
        // The sub-negotiation is version 1, user length, user, password length, password.
        login += static_cast<char>(kUserPassVersion);
        login += static_cast<char>(user_.size());
        login += user_;
        login += static_cast<char>(password->size());
        login += *password;
        if (!channel_.WriteAll(login.data(), login.size())) {
            return Fail("Can't send the request to the proxy.\n");
        }
        uint8_t status[2];
        if (!channel_.ReadExact(status, sizeof status)) {
            return Fail("Can't read the SOCKS reply.\n");
        }
        // The second status byte is zero on success.
        if (status[1] != 0) return MarkLoginRefused(Fail("Authentication failed.\n"));
    } else if (choice[1] != kMethodNone) {
        return Fail("Unsupported authentication method: %s\n", MethodName(choice[1]).c_str());
    }

    // The CONNECT request is version, command, a reserved zero byte, address type and address,
    // then the port.
    std::string request;
    request += static_cast<char>(kSocks5Version);
    request += static_cast<char>(kCommandConnect);
    request += '\0';
    if (target.address) {
        request += static_cast<char>(kAddressIPv4);
        AppendAddress(request, *target.address);
    } else {
        // A name needs a length byte and must not be empty.
        if (target.host.empty() || target.host.size() > 255) {
            return Fail("Destination name too long for SOCKS: %s\n", target.host.c_str());
        }
        request += static_cast<char>(kAddressName);
        request += static_cast<char>(target.host.size());
        request += target.host;
    }
    AppendPort(request, target.port);
    if (!channel_.WriteAll(request.data(), request.size())) {
        return Fail("Can't send the request to the proxy.\n");
    }
    // The first four reply bytes are version, status, reserved byte and bound address type; the
    // type decides how many bytes follow.
    uint8_t reply[4];
    if (!channel_.ReadExact(reply, sizeof reply)) return Fail("Can't read the SOCKS reply.\n");
    if (reply[1] != 0) {
        return Fail("Got error response from SOCKS server: %d (%s).\n", reply[1],
                    Socks5ReplyText(reply[1]));
    }
    // The rest of the reply is the proxy's bound address, of no use here but part of it.
    size_t rest = 0;
    if (reply[3] == kAddressIPv4) {
        rest = 4 + 2;
    } else if (reply[3] == kAddressIPv6) {
        rest = 16 + 2;
    } else if (reply[3] == kAddressName) {
        uint8_t length = 0;
        if (!channel_.ReadExact(&length, 1)) return Fail("Can't read the SOCKS reply.\n");
        // A name is a length byte, the name and two port bytes; the largest case, 255 + 2, fits
        // the 257-byte buffer.
        rest = size_t{length} + 2;
    } else {
        return Fail("Unknown address type in the SOCKS reply: %d.\n", reply[3]);
    }
    uint8_t bound[257];
    // The bound address is read and dropped so that the channel next carries only the
    // destination's bytes.
    if (!channel_.ReadExact(bound, rest)) return Fail("Can't read the SOCKS reply.\n");
    return Outcome::Open;
}

// Encodes three bytes at a time as four six-bit alphabet indexes; one or two leftover bytes give
// two or three characters plus '=' fill. Example: "ab" is 0x616200, indexes 24, 22, 8, written
// "YWI="; "a" gives "YQ==".
std::string ProxyHandshake::Base64(const std::string& text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // (n + 2) / 3 * 4 is the exact output length.
    encoded.reserve((text.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        const uint32_t group = (uint32_t{static_cast<uint8_t>(text[i])} << 16) |
                               (uint32_t{static_cast<uint8_t>(text[i + 1])} << 8) |
                               static_cast<uint8_t>(text[i + 2]);
        encoded += kAlphabet[(group >> 18) & 63];
        encoded += kAlphabet[(group >> 12) & 63];
        encoded += kAlphabet[(group >> 6) & 63];
        encoded += kAlphabet[group & 63];
    }
    const size_t left = text.size() - i;
    if (left == 0) return encoded;
    uint32_t group = uint32_t{static_cast<uint8_t>(text[i])} << 16;
    if (left == 2) group |= uint32_t{static_cast<uint8_t>(text[i + 1])} << 8;
    encoded += kAlphabet[(group >> 18) & 63];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    encoded += '=';
    return encoded;
}

const char* ProxyHandshake::Socks5ReplyText(int code) {
    switch (code) {
    case 1: return "General SOCKS server failure";
    case 2: return "Connection not allowed by ruleset";
    case 3: return "Network unreachable";
    case 4: return "Host unreachable";
    case 5: return "Connection refused";
    case 6: return "TTL expired";
    case 7: return "Command not supported";
    case 8: return "Address type not supported";
    default: return "Unknown error";
    }
}

const char* ProxyHandshake::Socks4ReplyText(int code) {
    switch (code) {
    case 91: return "request rejected or failed";
    case 92: return "cannot connect identd";
    case 93: return "user id not matched";
    default: return "Unknown error";
    }
}

// Splits on commas, then trims and lowercases each name, so "None, userpass" gives {0, 2}. A name
// listed twice is offered twice.
std::vector<uint8_t> ProxyHandshake::ParseSocks5Methods(const std::string& list) {
    std::vector<uint8_t> methods;
    std::string_view rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view name = TrimLine(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::string lower = Lower(name);
        if (lower == "none") methods.push_back(kMethodNone);
        if (lower == "gssapi") methods.push_back(kMethodGssapi);
        if (lower == "userpass") methods.push_back(kMethodUserPass);
        if (lower == "chap") methods.push_back(kMethodChap);
    }
    return methods;
}

}  // namespace harbolinth
