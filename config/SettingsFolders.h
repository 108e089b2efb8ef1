#pragma once

#include <string>
#include <string_view>

#include "store/ResultCodes.h"

namespace harbolinth {

// Where the settings and the per-account files live: the settings files in
// $XDG_CONFIG_HOME/Harbolinth/, each account's "FileList.xml", "Jobs" and "Temp" in
// $XDG_DATA_HOME/Harbolinth/<address>/.
class SettingsFolders {
public:
    // Relative values of the XDG variables are ignored, as the XDG rules ask; the fallbacks are
    // ~/.config and ~/.local/share.
    static SettingsFolders FromEnvironment();
    // The two Harbolinth folders themselves (tests use throwaway ones).
    SettingsFolders(std::string configFolder, std::string dataFolder);

    const std::string& GetConfigFolder() const { return configFolder_; }
    const std::string& GetDataFolder() const { return dataFolder_; }
    std::string ConfigFile(std::string_view name) const;
    // Where the program's log files go: $XDG_STATE_HOME/Harbolinth (~/.local/state/Harbolinth).
    static std::string StateFolder();

    // A mail address becomes a folder name. Names that would reach outside the data folder or
    // cannot name one folder ("", ".", "..", anything with "/" or a zero byte) give empty
    // paths here, so nothing is made or read for them.
    static bool IsUsableFolderName(std::string_view userName);
    std::string AccountFolder(std::string_view userName) const;
    std::string FileListPath(std::string_view userName) const;
    std::string JobsFolder(std::string_view userName) const;
    std::string TempFolder(std::string_view userName) const;

    // Makes sure the account's working folder exists, readable by the user alone (it holds
    // file content in plain form), and gives its path. E_INVALIDARG for an unusable name;
    // other failures are logged and returned, and path is set all the same.
    HRESULT PrepareWorkingFolder(std::string_view userName, std::string& path) const;

    // Creates the folder and any missing parents (mode 0700, as the XDG rules ask). A failure
    // is logged at ERROR as the settings code always has and returned.
    static HRESULT PrepareFolder(const std::string& path);

private:
    std::string AccountEntry(std::string_view userName, std::string_view entry) const;

    std::string configFolder_;
    std::string dataFolder_;
};

}  // namespace harbolinth
