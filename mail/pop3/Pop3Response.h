#pragma once

// RFC 1939 section 3 (status indicators, multi-line responses, byte-stuffing).

#include <functional>
#include <string_view>

namespace harbolinth {

// Reads a complete POP3 reply held in memory (as Pop3Reader returns it).
class Pop3Response {
public:
    // True when the reply begins with "+OK".
    static bool IsPositive(std::string_view reply);

    // The first line, without its line end.
    static std::string_view StatusLine(std::string_view reply);

    // Calls visit for each line of a multi-line reply's data: the lines after the status
    // line up to the line holding only ".", without their line ends, with the stuffed "."
    // of a line beginning ".." removed. A reply cut short gives the lines it has; a reply
    // that is not positive has none.
    static void ForEachLine(std::string_view reply,
                            const std::function<void(std::string_view)>& visit);
};

}  // namespace harbolinth
