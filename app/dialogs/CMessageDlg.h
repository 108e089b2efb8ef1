#pragma once

#include <QTimer>

#include "app/dialogs/DialogFrame.h"

namespace harbolinth {

// Notices that close themselves: the information icon, the text and "确定". With a time-out
// other than 0 the notice closes itself with 2 when it runs out. Exec gives 1 for "确定" and
// 2 when it was cancelled or timed out.
class CMessageDlg : public DialogFrame {
    Q_OBJECT

public:
    CMessageDlg(QWidget* owner, const QString& text, const QString& title, int timeoutMs);

    // The time-out's timer (inactive for a time-out of 0); it starts when the notice shows.
    const QTimer& TimeoutTimer() const { return timeout_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTimer timeout_;
};

}  // namespace harbolinth
