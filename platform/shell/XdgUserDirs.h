#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace harbolinth::platform {

// The user's well-known folders from "user-dirs.dirs", read the way xdg-user-dir reads
// them: the file is a list of shell assignments such as XDG_DESKTOP_DIR="$HOME/Desktop".
class XdgUserDirs {
public:
    // Parses the file's text. Quoting and $VARIABLE expansion follow the shell ($HOME is
    // `home`, other variables come from the environment). A value that is not an
    // absolute path after expansion is ignored, as is a line the shell could not parse.
    static XdgUserDirs Parse(std::string_view text, const std::string& home);

    // Reads $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset); none when missing.
    static XdgUserDirs Load(const std::string& home);

    // The folder set for a name such as "DESKTOP" (from XDG_DESKTOP_DIR); empty if unset.
    std::string Find(std::string_view name) const;

private:
    std::map<std::string, std::string, std::less<>> dirs_;
};

}  // namespace harbolinth::platform
