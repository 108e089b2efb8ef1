#pragma once

namespace harbolinth {

// The main window's commands, by the numbers the menus have always used.
enum MainCommand : int {
    kCommandOpen = 32823,
    kCommandExit = 32825,
    kCommandAbout = 32837,
    kCommandLogout = 32828,
    kCommandSettings = 32859,
    kCommandAccount = 32860,
    kCommandAccountToo = 32862,
};

}  // namespace harbolinth
