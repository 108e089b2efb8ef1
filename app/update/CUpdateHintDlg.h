#pragma once

#include <QString>

#include "app/dialogs/DialogFrame.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace harbolinth {

// Tells the user that a newer release exists: the question, the release's description as
// the update server wrote it (plain text only, read-only), and "是(&Y)" (result 1: open the
// release page) or "否(&N)" (result 2, as is closing it).
class CUpdateHintDlg : public DialogFrame {
    Q_OBJECT

public:
    CUpdateHintDlg(QWidget* owner, const QString& description);

    QLabel* Question() const { return question_; }
    QPlainTextEdit* Description() const { return description_; }
    QPushButton* YesButton() const { return yes_; }
    QPushButton* NoButton() const { return no_; }

private:
    QLabel* question_;
    QPlainTextEdit* description_;
    QPushButton* yes_;
    QPushButton* no_;
};

}  // namespace harbolinth
