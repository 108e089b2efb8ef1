/*
 * The payload of a local drive's completed CreateItem call: its result and the new file node.
 */
#pragma once

#include <memory>

#include "store/Item.h"
#include "store/Payload.h"
#include "store/ResultCodes.h"

namespace harbolinth {

class CreatedItem : public Payload {
public:
    HRESULT result = S_OK;
    std::unique_ptr<Item> item;
};

}  // namespace harbolinth
