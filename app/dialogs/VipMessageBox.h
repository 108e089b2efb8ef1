#pragma once

#include "app/dialogs/DialogFrame.h"

namespace harbolinth {

// The program's message box: a picture, the text and "确定". Exec gives 1 for "确定" and 2
// when it was closed otherwise. Callers ask through the Prompter (Prompter::Message).
class VipMessageBox : public DialogFrame {
    Q_OBJECT

public:
    VipMessageBox(QWidget* owner, const QString& text, const QString& title);
};

}  // namespace harbolinth
