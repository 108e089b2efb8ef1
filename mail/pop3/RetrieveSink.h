#pragma once

#include <cstddef>

namespace harbolinth {

// Where POP3::Retrieve puts the reply to RETR as it arrives: the "+OK" line, the message as
// transmitted (CR LF lines, byte-stuffing kept) and the final "." line, in pieces of any size.
// A transfer that is started again after a lost connection starts again from the top, so the
// sink is told to forget what it took.
class RetrieveSink {
public:
    virtual ~RetrieveSink() = default;
    // Before each transfer of the reply, the first included; false stops the retrieval.
    virtual bool Restart() = 0;
    // The next bytes of the reply; false stops the retrieval.
    virtual bool Write(const char* data, size_t size) = 0;
};

}  // namespace harbolinth
