#pragma once

#include "app/dialogs/DialogFrame.h"

namespace harbolinth {

// Questions (delete confirmations, the extension change): the text with "确定" and "取消".
// Exec gives 6 (yes) for "确定" and 7 (no) for "取消" or any other way of closing it.
class YesNoMessageBox : public DialogFrame {
    Q_OBJECT

public:
    YesNoMessageBox(QWidget* owner, const QString& text, const QString& title);
};

}  // namespace harbolinth
