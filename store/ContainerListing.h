#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "store/Container.h"
#include "store/Payload.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// A container's sub-containers in the drive's order, plus the number of its items.
class ContainerListing : public Payload {
public:
    HRESULT result = S_OK;
    std::vector<std::unique_ptr<Container>> containers;
    int32_t itemCount = 0;
};

}  // namespace harbolinth
