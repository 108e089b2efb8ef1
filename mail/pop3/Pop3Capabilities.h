#pragma once

// RFC 2449 (CAPA; the PIPELINING, TOP, UIDL and USER capabilities) and RFC 2595 (STLS).

#include <string_view>

namespace harbolinth {

// What a server says it can do, from its reply to CAPA. A negative reply (a server
// without CAPA) leaves everything false.
struct Pop3Capabilities {
    bool stls = false;
    bool pipelining = false;
    bool top = false;
    bool uidl = false;
    bool user = false;

    // Each data line names one capability in its first word, in any letter case.
    static Pop3Capabilities Parse(std::string_view reply);
};

}  // namespace harbolinth
