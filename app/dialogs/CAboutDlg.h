#pragma once

#include <QString>

#include "app/dialogs/DialogFrame.h"

namespace harbolinth {

// "关于": the product line, the version "V 0.1.0.0" of this build and, when the product web
// address is set, "欢迎访问:" with a link to it. One at a time: opening it again brings the
// open one to the front. It does not block its caller.
class CAboutDlg : public DialogFrame {
    Q_OBJECT

public:
    // Shows the about box owned by owner (the main window: the box goes with it), or raises
    // the one already open; returns it.
    static CAboutDlg* Open(QWidget* owner, const QString& webAddress);

    // The version line from the build's version ("0.1.0" gives "V 0.1.0.0").
    static QString VersionText(const QString& version);

private:
    CAboutDlg(QWidget* owner, const QString& webAddress);
};

}  // namespace harbolinth
