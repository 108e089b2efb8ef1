/*
 * Fills a menu with the main commands. Each action carries its MainCommand number in its data and
 * passes that number to run when triggered.
 */
#include "app/window/MainMenu.h"

#include <QAction>
#include <QMenu>

#include "app/window/MainCommand.h"
#include "app/dialogs/StringTable.h"

namespace harbolinth {

void MainMenu::Fill(QMenu& menu, bool withOpen, const Runner& run, const LogoutAllowed& logoutAllowed) {
    const auto add = [&menu, &run](const QString& text, int command) {
        QAction* action = menu.addAction(text);
        action->setData(command);
        // run and command are copied into the handler because Fill's references end when it
        // returns. The menu is the handler's context, so the handler goes away with the menu.
        QObject::connect(action, &QAction::triggered, &menu, [run, command] { run(command); });
        return action;
    };
    if (withOpen) {
        QAction* open = add(StringTable::Text(StringId::kMenuOpen), kCommandOpen);
        QFont bold = open->font();
        bold.setBold(true);
        open->setFont(bold);
        menu.setDefaultAction(open);
        menu.addSeparator();
    }
    QAction* logout = add(StringTable::Text(StringId::kMenuLogout), kCommandLogout);
    add(StringTable::Text(StringId::kMenuAccount), kCommandAccount);
    add(StringTable::Text(StringId::kMenuSettings), kCommandSettings);
    menu.addSeparator();
    add(StringTable::Text(StringId::kMenuAbout), kCommandAbout);
    add(StringTable::Text(StringId::kMenuExit), kCommandExit);
    // Whether log out is allowed is asked afresh each time the menu is about to show, so nothing
    // has to keep the action's state up to date.
    QObject::connect(&menu, &QMenu::aboutToShow, logout,
                     [logout, logoutAllowed] { logout->setEnabled(logoutAllowed()); });
}

}  // namespace harbolinth
