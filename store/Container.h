#pragma once

#include <memory>

#include "store/ContainerInfo.h"
#include "store/Object.h"
#include "store/OwnedSlot.h"

namespace harbolinth {

class ContainerChildren;

// A folder node. Its children slot stays empty until the folder has been listed.
class Container : public Object {
public:
    Container();
    explicit Container(const ContainerInfo& containerInfo);
    ~Container() override;

    bool IsListed() const { return children.Loaded(); }

    ContainerInfo info;
    OwnedSlot<ContainerChildren> children;
};

}  // namespace harbolinth
