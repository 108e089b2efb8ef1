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
    // The SHA-256 (hex) of the original file when the parts are 7-Zip volumes of one file:
    // the volumes' own bytes say nothing about what a download unpacks. Empty otherwise.
    std::string fileSha256;
};

}  // namespace harbolinth
