#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/PartSource.h"
#include "store/Payload.h"

namespace harbolinth {

// The local files prepared for an upload, entry n carrying part n.
class PartFileList : public Payload {
public:
    std::vector<std::string> files;
    // While the parts are still being made: what says when each file is whole. Null when
    // every file is there already.
    std::shared_ptr<PartSource> source;
};

}  // namespace harbolinth
