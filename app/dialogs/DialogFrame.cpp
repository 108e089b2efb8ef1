#include "app/dialogs/DialogFrame.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include "app/dialogs/DialogResult.h"

namespace harbolinth {

DialogFrame::DialogFrame(QWidget* owner, const QString& title)
    : QDialog(owner), cancelResult_(DialogResult::kCancel) {
    setWindowTitle(title);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

QPushButton* DialogFrame::AddButton(QDialogButtonBox* box, const QString& text, int id) {
    const auto role = id == DialogResult::kCancel ? QDialogButtonBox::RejectRole
                                                  : QDialogButtonBox::AcceptRole;
    QPushButton* button = box->addButton(text, role);
    // The box's accepted/rejected signals are not used: each button says which id it is.
    connect(button, &QPushButton::clicked, this, [this, id] {
        if (id == DialogResult::kCancel) {
            reject();
        } else {
            Confirm(id);
        }
    });
    return button;
}

void DialogFrame::reject() { Finish(cancelResult_); }

void DialogFrame::Confirm(int id) { Finish(id); }

void DialogFrame::Finish(int id) { done(id); }

}  // namespace harbolinth
