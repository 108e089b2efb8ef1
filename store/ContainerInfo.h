#pragma once

#include <cstdint>
#include <string>

#include "store/ObjectInfo.h"

namespace harbolinth {

// containerKind values the panes read to decide which commands a folder allows.
inline constexpr int32_t kContainerKindOrdinary = 0xFFFF;  // also every mailbox account
inline constexpr int32_t kContainerKindRoot = 0;           // the root, a drive, documents
inline constexpr int32_t kContainerKindComputer = 1;       // its children are the drives

// A folder as the drives and panes see it. Its path always ends with "/".
class ContainerInfo : public ObjectInfo {
public:
    ContainerInfo() : ObjectInfo(ObjectKind::Container) {}

    std::u16string name;
    std::u16string path;
    std::u16string extraText;
    int32_t attributes = 0;  // 3 on the fixed nodes
    int32_t containerKind = kContainerKindOrdinary;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
};

}  // namespace harbolinth
