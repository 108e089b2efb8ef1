/*
 * Shows an information notice with one OK button and an optional single-shot timer that cancels
 * the notice once it has been visible for the time-out.
 */
#include "app/dialogs/CMessageDlg.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/DialogResult.h"
#include "app/dialogs/MessageBody.h"
#include "app/dialogs/StringTable.h"

namespace harbolinth {

CMessageDlg::CMessageDlg(QWidget* owner, const QString& text, const QString& title,
                         int timeoutMs)
    : DialogFrame(owner, title) {
    auto* layout = new QVBoxLayout(this);
    MessageBody::Add(layout, this, QStyle::SP_MessageBoxInformation, text);
    QHBoxLayout* buttons = AddButtonRow(layout);
    AddButton(buttons, StringTable::Text(StringId::kOk), DialogResult::kOk)->setDefault(true);
    timeout_.setSingleShot(true);
    // A negative time-out is treated as 0, which showEvent reads as no timer.
    timeout_.setInterval(timeoutMs > 0 ? timeoutMs : 0);
    connect(&timeout_, &QTimer::timeout, this, [this] { Finish(DialogResult::kCancel); });
    // Stopping the timer on finish keeps a notice already closed by OK from being finished again
    // by the timer.
    connect(this, &QDialog::finished, &timeout_, &QTimer::stop);
}

void CMessageDlg::showEvent(QShowEvent* event) {
    DialogFrame::showEvent(event);
    // Counted from when the user can see it, not from when it was made.
    if (timeout_.interval() > 0 && !timeout_.isActive()) timeout_.start();
}

}  // namespace harbolinth
