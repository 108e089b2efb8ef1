/*
 * The payload of a completed CreateContainer call: its result code and the new folder node it
 * owns.
 */
#pragma once

#include <memory>

#include "store/Container.h"
#include "store/Payload.h"
#include "store/ResultCodes.h"

namespace harbolinth {

class CreatedContainer : public Payload {
public:
    HRESULT result = S_OK;
    std::unique_ptr<Container> container;
};

}  // namespace harbolinth
