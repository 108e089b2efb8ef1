#pragma once

#include <string>
#include <vector>

#include "store/Payload.h"

namespace harbolinth {

// The local files prepared for an upload, entry n carrying part n.
class PartFileList : public Payload {
public:
    std::vector<std::string> files;
};

}  // namespace harbolinth
