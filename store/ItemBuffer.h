#pragma once

#include <vector>

#include "store/Payload.h"

namespace harbolinth {

// The bytes of one ReadItem call: exactly the count asked for.
class ItemBuffer : public Payload {
public:
    std::vector<unsigned char> bytes;
};

}  // namespace harbolinth
