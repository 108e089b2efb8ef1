#pragma once

#include <QString>

class QLineEdit;
class QWidget;

namespace harbolinth {

// A line edit for a password: hidden text, no input method suggestions, and room for more
// than the longest password allowed, so a too long one can be typed and refused.
class PasswordEdit {
public:
    static QLineEdit* Make(QWidget* owner, const QString& objectName);
};

}  // namespace harbolinth
