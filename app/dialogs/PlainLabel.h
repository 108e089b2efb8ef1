#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace harbolinth {

// Every label of the dialogs: plain text, never read as markup, since many show names that
// came by mail. objectName lets tests and callers find it.
class PlainLabel {
public:
    static QLabel* Make(QWidget* owner, const QString& text, const QString& objectName = {});
};

}  // namespace harbolinth
