/*
 * A file node: an Object tagged ObjectKind::Item holding an ItemInfo, copied from the one it is
 * constructed with.
 */
#pragma once

#include "store/ItemInfo.h"
#include "store/Object.h"

namespace harbolinth {

class Item : public Object {
public:
    Item() : Object(ObjectKind::Item) {}
    explicit Item(const ItemInfo& itemInfo) : Object(ObjectKind::Item), info(itemInfo) {}

    ItemInfo info;
};

}  // namespace harbolinth
