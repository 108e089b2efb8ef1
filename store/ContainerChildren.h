#pragma once

#include <cstddef>
#include <vector>

#include "store/Container.h"
#include "store/Item.h"
#include "store/OwnedSlot.h"

namespace harbolinth {

// The listing of one container. Child indexes run over the sub-containers first, then the
// items. An item slot that is not loaded is a placeholder.
class ContainerChildren {
public:
    std::vector<OwnedSlot<Container>> containers;
    std::vector<OwnedSlot<Item>> items;

    size_t Count() const { return containers.size() + items.size(); }
};

}  // namespace harbolinth
