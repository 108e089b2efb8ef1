/*
 * Makes a uniquely named folder with mkdtemp and removes it with its contents on destruction,
 * ignoring errors from that removal.
 */
#include "transform/StagingFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace harbolinth {

StagingFolder::~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int StagingFolder::Create(const std::string& parent, std::string_view tag) {
    std::string pattern = parent;
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += ".harbolinth-";
    pattern += tag;
    pattern += "-XXXXXX";
    // mkdtemp rewrites the six X's in place, so pattern becomes the real path.
    if (!::mkdtemp(pattern.data())) return errno;
    path_ = std::move(pattern);
    return 0;
}

}  // namespace harbolinth
