/*
 * Defines the constructors and destructor out of line, after including ContainerChildren, which
 * the header only declares; both constructors tag the object as ObjectKind::Container.
 */
#include "store/Container.h"

#include "store/ContainerChildren.h"

namespace harbolinth {

Container::Container() : Object(ObjectKind::Container) {}

Container::Container(const ContainerInfo& containerInfo)
    : Object(ObjectKind::Container), info(containerInfo) {}

Container::~Container() = default;

}  // namespace harbolinth
