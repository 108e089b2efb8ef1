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
        int fd = -1;
        std::string path;
        uint64_t position = 0;
    };

    static std::vector<Entry> Of(pid_t pid);
    // How far the process has got in the file at path that it holds open as fd (checked
    // again, as descriptors are reused); false when fd does not hold that file any more.
    static bool PositionOf(pid_t pid, int fd, const std::string& path, uint64_t& position);
};

}  // namespace harbolinth::platform
