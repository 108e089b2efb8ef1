#pragma once

#include <cstdint>
#include <string>

#include "store/ResultCodes.h"

namespace harbolinth {

// What 7-Zip unpacked from an archive that came by mail, looked at before any of it moves
// into place. Anyone can mail the account a volume set, so its entries are untrusted: a
// symbolic or hard link would make a later write land elsewhere, a device or FIFO has no
// place among downloaded files, and set-id or world-writable modes would hand the user's
// rights to others. Nothing here follows a link.
class UnpackedTree {
public:
    // Walks root: E_UNSAFE_ARCHIVE at the first link (symbolic, or a file with more than one
    // name), device, FIFO or socket; otherwise clears the setuid, setgid and world-write bits
    // of everything below root and gives S_OK. An errno of the walk as its failure code.
    static HRESULT Secure(const std::string& root);

    // The bytes of everything below root as its files say (a sparse file counts in full):
    // what the unpacking has produced so far.
    static uint64_t Size(const std::string& root);
};

}  // namespace harbolinth
