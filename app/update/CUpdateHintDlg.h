#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace harbolinth {

// Tells the user that a newer release exists: the question, the release's description as
// the update server wrote it (plain text only, read-only), and "是(&Y)" (accepted: open the
// release page) or "否(&N)".
class CUpdateHintDlg : public QDialog {
    Q_OBJECT

public:
    CUpdateHintDlg(const QString& description, QWidget* parent = nullptr);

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
