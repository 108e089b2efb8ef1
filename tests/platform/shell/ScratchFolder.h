/*
 * Gives each test its own temporary folder and helpers that create files and folders inside it by
 * relative name and return their full paths. The destructor deletes the whole tree, and copying is
 * disabled so only one object ever removes it.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace harbolinth::platform {

// A folder under /tmp for one test, removed with everything in it afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/harbolinth-shell-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        // If mkdtemp fails, the test is already marked failed and path_ is left empty.
        path_ = made ? made : "";
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // The error code overload is used so that a failed cleanup cannot throw from a destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Joins with a single slash and no normalisation, so a name may hold sub-folders such as
    // "tree/a/b".
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    std::string Write(const std::string& name, const std::string& contents = "") const {
        const std::string path = *this / name;
        // Missing parent folders are created first, so a name like "outside/keep.txt" works in an
        // empty scratch folder.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::string MakeFolder(const std::string& name) const {
        const std::string path = *this / name;
        std::filesystem::create_directories(path);
        return path;
    }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; if the file cannot be opened, the result is an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace harbolinth::platform
