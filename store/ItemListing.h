#pragma once

#include <memory>
#include <vector>

#include "store/Item.h"
#include "store/Payload.h"
#include "store/ResultCodes.h"

namespace harbolinth {

// The items of one requested window of a container's item order.
class ItemListing : public Payload {
public:
    HRESULT result = S_OK;
    std::vector<std::unique_ptr<Item>> items;
};

}  // namespace harbolinth
