/*
 * Turns a CAPA reply into flags: each line that Pop3Response::ForEachLine hands over gives its
 * first word, which is compared without regard to letter case with five capability names; any
 * other word is ignored.
 */
#include "mail/pop3/Pop3Capabilities.h"

#include <strings.h>

#include <string>

#include "mail/pop3/Pop3Response.h"

namespace harbolinth {

Pop3Capabilities Pop3Capabilities::Parse(std::string_view reply) {
    Pop3Capabilities capabilities;
    Pop3Response::ForEachLine(reply, [&](std::string_view line) {
        // A line with no space or tab is taken whole as the name.
        const std::string name(line.substr(0, line.find_first_of(" \t")));
        auto is = [&](const char* capability) {
            return ::strcasecmp(name.c_str(), capability) == 0;
        };
        if (is("STLS")) capabilities.stls = true;
        if (is("PIPELINING")) capabilities.pipelining = true;
        if (is("TOP")) capabilities.top = true;
        if (is("UIDL")) capabilities.uidl = true;
        if (is("USER")) capabilities.user = true;
    });
    return capabilities;
}

}  // namespace harbolinth
