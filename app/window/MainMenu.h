#pragma once

#include <functional>

class QAction;
class QMenu;

namespace harbolinth {

// Menu 268, the tray's: open, log out, account, settings, about, exit. The main window's
// menu bar carries the same commands, so the program stays reachable where no tray exists.
class MainMenu {
public:
    using Runner = std::function<void(int command)>;
    using LogoutAllowed = std::function<bool()>;

    // Fills menu; each time it opens, "注销(&O)" is enabled only when logoutAllowed says so.
    // withOpen adds the default item "打开Harbolinth(&O)" in bold at the top.
    static void Fill(QMenu& menu, bool withOpen, const Runner& run, const LogoutAllowed& logoutAllowed);
};

}  // namespace harbolinth
