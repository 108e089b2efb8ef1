#pragma once

#include <cstdint>

namespace harbolinth {

enum class ObjectKind : int32_t { Container = 1, Item = 2 };

// Base of the records that travel through the drive interface. The kind is fixed by the
// derived record.
class ObjectInfo {
public:
    virtual ~ObjectInfo() = default;
    ObjectKind Kind() const { return kind_; }

protected:
    explicit ObjectInfo(ObjectKind kind) : kind_(kind) {}
    ObjectInfo(const ObjectInfo&) = default;
    ObjectInfo& operator=(const ObjectInfo&) = default;

private:
    ObjectKind kind_;
};

}  // namespace harbolinth
