#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/SettingsFolders.h"

namespace harbolinth {

// "ShareConfig.xml": the addresses files were sent to before, in the order they were added.
// Results as for the other settings files.
class FriendsList {
public:
    static constexpr std::string_view kFileName = "ShareConfig.xml";

    explicit FriendsList(SettingsFolders folders);

    // Appends one entry per child element of the root: its text for a "Name", else an empty
    // entry.
    int LoadFriends(std::vector<std::string>& friends) const;
    int SaveFriends(const std::vector<std::string>& friends) const;

    static int Parse(std::string_view document, std::vector<std::string>& friends);
    static std::string Compose(const std::vector<std::string>& friends);

    // What the send-to-friends dialog accepts: not empty and holding "@".
    static bool IsAcceptableInput(std::string_view input);
    // Splits the input at ";", trims white space around each piece (the file would lose it
    // anyway), skips empty pieces and appends each address not yet in the list. Returns how
    // many were added.
    static int AddFromInput(std::string_view input, std::vector<std::string>& friends);

private:
    SettingsFolders folders_;
};

}  // namespace harbolinth
