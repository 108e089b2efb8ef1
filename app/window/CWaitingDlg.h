#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QPushButton;

namespace harbolinth {

// Shown while the first listing after a login runs: "请稍候。。。" with how far the index of
// a big mailbox has got, and "取消(&C)". Cancelling (the button, closing it, Escape)
// announces cancelled() and closes at once; the listing is ended by whoever listens.
class CWaitingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWaitingDlg(QWidget* parent);

    // Mails whose headers came, of those to fetch.
    void ShowProgress(uint64_t done, uint64_t total);
    QString ProgressText() const;
    QPushButton* CancelButton() const { return cancel_; }

    // Closes without announcing anything (the listing ended by itself).
    void Finish();

signals:
    void cancelled();

public slots:
    void reject() override;

private:
    QLabel* progress_;
    QPushButton* cancel_;
    bool finished_ = false;
};

}  // namespace harbolinth
