#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

#include "app/window/MainMenu.h"

class QMenu;

namespace harbolinth {

// The tray icon: tooltip "Harbolinth系统", menu 268 on a right click and, half a second
// after a left click that is not the start of a double click; a double click opens the
// main window. Balloons carry an action run when clicked.
class CTrayIconImpl : public QObject {
    Q_OBJECT
public:
    CTrayIconImpl(QWidget* window, const MainMenu::Runner& run, const MainMenu::LogoutAllowed& logoutAllowed);
    ~CTrayIconImpl() override;

    // Whether the desktop shows tray icons at all.
    static bool Available();

    void Add();
    void Remove();
    void ShowBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int timeoutMs, std::function<void()> action = {});

    QMenu* Menu() const { return menu_.get(); }

private:
    void Activated(QSystemTrayIcon::ActivationReason reason);

    std::unique_ptr<QMenu> menu_;  // a menu of the tray has no parent widget
    QSystemTrayIcon* icon_;
    QTimer leftClick_;
    MainMenu::Runner run_;
    std::function<void()> balloonAction_;
};

}  // namespace harbolinth
