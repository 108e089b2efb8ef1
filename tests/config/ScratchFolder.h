/*
 * Gives each test its own temporary folder under /tmp and hands out SettingsFolders whose config
 * and data folders sit inside it. Everything is removed when the object is destroyed, and copying
 * is forbidden, so only one destructor removes the folder.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "config/SettingsFolders.h"

namespace harbolinth {

// A throwaway folder under /tmp standing in for the XDG folders; removed with its content.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/harbolinth-config-test.XXXXXX";
        // mkdtemp fills in the Xs in place; if it fails, path_ stays empty and the destructor
        // removes nothing.
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // The error_code overload keeps remove_all from throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    SettingsFolders Folders() const {
        return SettingsFolders(path_ + "/config/Harbolinth", path_ + "/data/Harbolinth");
    }

    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const std::string& file, const std::string& bytes) {
        // Creates any missing parent folders first; Read of a missing file returns an empty
        // string.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

private:
    std::string path_;
};

}  // namespace harbolinth
