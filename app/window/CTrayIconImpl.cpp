/*
 * Puts the main window's commands on a system tray icon. A right click shows the context menu. A
 * left click starts a 500 ms one-shot timer that pops the same menu at the cursor, and a double
 * click stops that timer and runs the open command, so no menu follows a double click. A balloon
 * keeps one action, which runs once if the balloon is clicked.
 */
#include "app/window/CTrayIconImpl.h"

#include <QCursor>
#include <QMenu>

#include "app/window/MainCommand.h"
#include "app/dialogs/StringTable.h"

namespace harbolinth {
namespace {

constexpr int kMenuDelayMs = 500;

}  // namespace

CTrayIconImpl::CTrayIconImpl(QWidget* window, const MainMenu::Runner& run,
                             const MainMenu::LogoutAllowed& logoutAllowed)
    : QObject(window), menu_(std::make_unique<QMenu>()), icon_(new QSystemTrayIcon(this)), run_(run) {
    menu_->setObjectName("trayMenu");
    MainMenu::Fill(*menu_, true, run, logoutAllowed);
    icon_->setIcon(window->windowIcon());
    icon_->setToolTip(StringTable::Text(StringId::kTrayTooltip));
    icon_->setContextMenu(menu_.get());
    leftClick_.setSingleShot(true);
    leftClick_.setInterval(kMenuDelayMs);
    connect(&leftClick_, &QTimer::timeout, this, [this] { menu_->popup(QCursor::pos()); });
    connect(icon_, &QSystemTrayIcon::activated, this, &CTrayIconImpl::Activated);
    connect(icon_, &QSystemTrayIcon::messageClicked, this, [this] {
        // exchange clears the action, so a second click on the balloon does nothing.
        if (const auto action = std::exchange(balloonAction_, nullptr)) action();
    });
}

CTrayIconImpl::~CTrayIconImpl() {
    icon_->hide();
}

bool CTrayIconImpl::Available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CTrayIconImpl::Add() {
    icon_->show();
}

void CTrayIconImpl::Remove() {
    leftClick_.stop();
    icon_->hide();
}

void CTrayIconImpl::ShowBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                                int timeoutMs, std::function<void()> action) {
    // A new balloon replaces any action that was never clicked.
    balloonAction_ = std::move(action);
    icon_->showMessage(title, text, icon, timeoutMs);
}

void CTrayIconImpl::Activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            // A second trigger while the timer runs does not restart it.
            if (!leftClick_.isActive()) leftClick_.start();
            return;
        case QSystemTrayIcon::DoubleClick:
            leftClick_.stop();
            run_(kCommandOpen);
            return;
        default: return;
    }
}

}  // namespace harbolinth
