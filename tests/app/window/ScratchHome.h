#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace harbolinth::test {

// A throwaway home for one test: HOME, the XDG folders and the runtime folder point into
// it, and no session bus is reachable, so no keyring of the user's is ever touched (the
// passwords then live in the process's memory). Everything is put back afterwards.
class ScratchHome {
public:
    explicit ScratchHome(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("harbolinth-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_ / "Desktop");
        std::filesystem::create_directories(RuntimeFolder());
        std::filesystem::permissions(RuntimeFolder(), std::filesystem::perms::owner_all);
        Set("HOME", path_.string());
        Set("XDG_CONFIG_HOME", (path_ / ".config").string());
        Set("XDG_DATA_HOME", (path_ / ".local/share").string());
        Set("XDG_STATE_HOME", (path_ / ".local/state").string());
        Set("XDG_RUNTIME_DIR", RuntimeFolder().string());
        Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    }
    ~ScratchHome() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path ConfigFolder() const { return path_ / ".config/Harbolinth"; }
    std::filesystem::path DataFolder() const { return path_ / ".local/share/Harbolinth"; }
    std::filesystem::path RuntimeFolder() const { return path_ / "run"; }

private:
    void Set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::filesystem::path path_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace harbolinth::test
