#pragma once

#include <string>
#include <string_view>

namespace harbolinth {

// The proxy named by a relay's proxy text: "[http://][user@]host[:port][/path]".
struct ProxyAddress {
    std::string host;
    int port = 0;
    std::string user;  // empty when the text names none

    // A leading "http://" (any case) goes, and with it everything from the next "/".
    // defaultPort applies when the text has no port. False for an empty host or a port
    // that is not a number from 1 to 65535.
    static bool Parse(std::string_view text, int defaultPort, ProxyAddress& address);
};

}  // namespace harbolinth
