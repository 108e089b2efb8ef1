#pragma once

#include "store/ObjectInfo.h"

namespace harbolinth {

// A node of the cached tree: a Container or an Item.
class Object {
public:
    virtual ~Object() = default;
    ObjectKind Kind() const { return kind_; }

protected:
    explicit Object(ObjectKind kind) : kind_(kind) {}

private:
    ObjectKind kind_;
};

}  // namespace harbolinth
