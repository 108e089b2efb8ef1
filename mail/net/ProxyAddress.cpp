#include "mail/net/ProxyAddress.h"

#include <algorithm>
#include <cctype>

namespace harbolinth {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool ParsePort(std::string_view text, int& port) {
    // At most five digits keeps the value within int before the range check; 0 and values above
    // 65535 fail.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 0xFFFF) return false;
    port = value;
    return true;
}

}  // namespace

bool ProxyAddress::Parse(std::string_view text, int defaultPort, ProxyAddress& address) {
    if (StartsWithNoCase(text, "http://")) {
        text.remove_prefix(7);
        text = text.substr(0, text.find('/'));
    }
    ProxyAddress parsed;
    if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
        parsed.user = std::string(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parsed.port = defaultPort;
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        if (!ParsePort(text.substr(colon + 1), parsed.port)) return false;
        text = text.substr(0, colon);
    }
    if (text.empty()) return false;
    parsed.host = std::string(text);
    // The output is written only on success, so a failed parse leaves address unchanged.
    address = std::move(parsed);
    return true;
}

}  // namespace harbolinth
