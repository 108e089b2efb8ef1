/*
 * Works out the config, data and state folders from the XDG variables and HOME, and builds every
 * settings and per-account path from them. Account paths pass IsUsableFolderName first, so an
 * unusable name yields an empty path that the preparing code rejects. PrepareFolder and
 * PrepareWorkingFolder create missing folders with mode 0700 and log failures.
 */
#include "config/SettingsFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "infra/log/LogMgr.h"

namespace harbolinth {

namespace {

constexpr std::string_view kProductFolder = "Harbolinth";
constexpr mode_t kFolderMode = 0700;

// HOME is used when set and non-empty, then the home folder from the password entry of the real
// user, and "/" as a last resort.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::string XdgFolder(const char* variable, std::string_view fallbackUnderHome) {
    // Only absolute values count: "" or "cfg" falls back, so HOME=/home/u gives "/home/u/.config".
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    return HomeFolder() + "/" + std::string(fallbackUnderHome);
}

std::string Join(std::string folder, std::string_view name) {
    // Adds a slash only when none ends the folder, so "a" and "a/" both give "a/name", and an
    // empty folder gives "/name".
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += name;
    return folder;
}

// Returns 0 or the errno of the first step that failed.
int MakeFolders(const std::string& path) {
    // Starting after a leading '/' makes "/a/b" try "/a" and then "/a/b". For "/" alone, no mkdir
    // runs and the stat below decides.
    std::size_t position = path.size() > 1 && path.front() == '/' ? 1 : 0;
    while (position <= path.size()) {
        std::size_t next = path.find('/', position);
        if (next == std::string::npos) next = path.size();
        const std::string prefix = path.substr(0, next);
        // next > position skips the empty pieces that doubled or trailing slashes leave. EEXIST is
        // accepted here because the final stat checks what the path is.
        if (next > position && ::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            return errno;
        }
        position = next + 1;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno;
    // A path that exists as a file reports ENOTDIR.
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

void LogPrepareFailure(const std::string& path, HRESULT result) {
    LogError(LogMgr::Instance(), "", "SHPathPrepareForWrite %s error 0x%08X", path.c_str(),
             static_cast<unsigned>(result));
}

}  // namespace

SettingsFolders SettingsFolders::FromEnvironment() {
    return SettingsFolders(Join(XdgFolder("XDG_CONFIG_HOME", ".config"), kProductFolder),
                           Join(XdgFolder("XDG_DATA_HOME", ".local/share"), kProductFolder));
}

std::string SettingsFolders::StateFolder() {
    return Join(XdgFolder("XDG_STATE_HOME", ".local/state"), kProductFolder);
}

SettingsFolders::SettingsFolders(std::string configFolder, std::string dataFolder)
    : configFolder_(std::move(configFolder)), dataFolder_(std::move(dataFolder)) {}

std::string SettingsFolders::ConfigFile(std::string_view name) const {
    return Join(configFolder_, name);
}

bool SettingsFolders::IsUsableFolderName(std::string_view userName) {
    if (userName.empty() || userName == "." || userName == "..") return false;
    // The view is given length 2 so that it holds both '/' and the zero byte, which a plain C
    // string would end at.
    return userName.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string SettingsFolders::AccountFolder(std::string_view userName) const {
    return IsUsableFolderName(userName) ? Join(dataFolder_, userName) : std::string();
}

std::string SettingsFolders::AccountEntry(std::string_view userName,
                                          std::string_view entry) const {
    const std::string folder = AccountFolder(userName);
    // An empty folder stays empty, so an unusable name never becomes a path under the data folder.
    return folder.empty() ? folder : Join(folder, entry);
}

std::string SettingsFolders::FileListPath(std::string_view userName) const {
    return AccountEntry(userName, "FileList.xml");
}

std::string SettingsFolders::JobsFolder(std::string_view userName) const {
    return AccountEntry(userName, "Jobs");
}

std::string SettingsFolders::TempFolder(std::string_view userName) const {
    return AccountEntry(userName, "Temp");
}

HRESULT SettingsFolders::PrepareWorkingFolder(std::string_view userName, std::string& path) const {
    path = TempFolder(userName);
    if (path.empty()) return E_INVALIDARG;
    if (HRESULT prepared = PrepareFolder(path); Failed(prepared)) return prepared;
    // A folder made earlier, or by hand, may be open to others.
    if (::chmod(path.c_str(), kFolderMode) != 0) {
        const HRESULT result = HResultFromSystemError(errno);
        LogPrepareFailure(path, result);
        return result;
    }
    return S_OK;
}

HRESULT SettingsFolders::PrepareFolder(const std::string& path) {
    // An empty path reports ENOENT without creating anything.
    const int error = path.empty() ? ENOENT : MakeFolders(path);
    if (error == 0) return S_OK;
    const HRESULT result = HResultFromSystemError(error);
    LogPrepareFailure(path, result);
    return result;
}

}  // namespace harbolinth
