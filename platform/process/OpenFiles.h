#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace harbolinth::platform {

// The regular files another process of this user has open, as /proc shows them: how far
// it has read or written each. A process that is gone, or one that may not be looked
// into, has none.
class OpenFiles {
public:
    struct Entry {
        std::string path;
        uint64_t position = 0;
    };

    static std::vector<Entry> Of(pid_t pid);
};

}  // namespace harbolinth::platform
