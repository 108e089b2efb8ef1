#pragma once

#include <cstdint>

namespace harbolinth::platform {

// What the shell layer tells about one file-system object.
struct FileStatus {
    bool regular = false;
    bool directory = false;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;  // last write, Unix time
    int64_t modifiedNanoseconds = 0;
};

}  // namespace harbolinth::platform
