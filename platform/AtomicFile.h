#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace harbolinth::platform {

// Replaces a whole file so that a crash, a kill or a full disk at any moment leaves either
// the old file or the new one, never a mix or a stump: the bytes go to a new file beside
// it (created 0600), are flushed to the disk, and the new file is renamed over the old one;
// the folder is flushed too, so the rename itself survives a power cut.
class AtomicFile {
public:
    // 0 or an errno value; on failure the old file is as it was and no temporary file
    // stays. beforeRename, when given, runs once the new bytes are safe on the disk, just
    // before they take the old file's place.
    static int Replace(const std::string& path, std::string_view bytes,
                       const std::function<void()>& beforeRename = {});
};

}  // namespace harbolinth::platform
