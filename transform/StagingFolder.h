#pragma once

#include <string>
#include <string_view>

namespace harbolinth {

// A hidden folder made beside a result that is being produced, removed with everything in it
// when the object goes. Being on the same file system, its content moves into place by rename.
class StagingFolder {
public:
    StagingFolder() = default;
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Makes parent/.harbolinth-<tag>-XXXXXX (mode 0700). 0 or an errno.
    int Create(const std::string& parent, std::string_view tag);
    const std::string& GetPath() const { return path_; }

private:
    std::string path_;
};

}  // namespace harbolinth
