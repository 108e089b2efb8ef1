#include "app/window/MainMenu.h"

#include <QAction>
#include <QMenu>

#include "app/window/MainCommand.h"
#include "app/window/WindowTexts.h"

namespace harbolinth {

void MainMenu::Fill(QMenu& menu, bool withOpen, const Runner& run, const LogoutAllowed& logoutAllowed) {
    const auto add = [&menu, &run](const QString& text, int command) {
        QAction* action = menu.addAction(text);
        action->setData(command);
        QObject::connect(action, &QAction::triggered, &menu, [run, command] { run(command); });
        return action;
    };
    if (withOpen) {
        QAction* open = add(WindowTexts::MenuOpen(), kCommandOpen);
        QFont bold = open->font();
        bold.setBold(true);
        open->setFont(bold);
        menu.setDefaultAction(open);
        menu.addSeparator();
    }
    QAction* logout = add(WindowTexts::MenuLogout(), kCommandLogout);
    add(WindowTexts::MenuAccount(), kCommandAccount);
    add(WindowTexts::MenuSettings(), kCommandSettings);
    menu.addSeparator();
    add(WindowTexts::MenuAbout(), kCommandAbout);
    add(WindowTexts::MenuExit(), kCommandExit);
    QObject::connect(&menu, &QMenu::aboutToShow, logout,
                     [logout, logoutAllowed] { logout->setEnabled(logoutAllowed()); });
}

}  // namespace harbolinth
