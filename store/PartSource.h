#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// The parts of an upload while they are still being made: the first ones go out by mail
// while later ones are packed, and each one's file goes once it is sent, so the working
// folder never holds the whole file twice. Released, it ends whatever still runs and removes
// every file it made.
class PartSource {
public:
    virtual ~PartSource() = default;

    // The part indices in the order their files become whole; sending in this order keeps
    // the making of the parts going.
    virtual std::vector<int32_t> SendingOrder() const = 0;
    // Waits until part's file is whole: S_OK, E_ABORT once stop is set, or the failure that
    // ended the making of the parts (then for every part not yet whole).
    virtual HRESULT WaitForPart(int32_t part, platform::Event& stop) = 0;
    // The part is in the mailbox: its file goes, and making further parts may go on.
    virtual void PartSent(int32_t part) = 0;
    // The SHA-256 (hex) of a whole part's file, taken while it was made so that the sender
    // need not read the file once more; empty when none was taken.
    virtual std::string PartSha256(int32_t part) const = 0;
    // The SHA-256 (hex) of the whole file when it is taken while the parts are made: waits
    // for it. S_OK, with digest empty when none is taken; E_ABORT once stop is set; the
    // failure to read the file.
    virtual HRESULT FileSha256(platform::Event& stop, std::string& digest) = 0;
};

}  // namespace harbolinth
