/*
 * Supplies the shared dialog frame: title, modality, button rows, and routing of each button click
 * either to the cancel result or to Confirm, which ends in done.
 */
#include "app/dialogs/DialogFrame.h"

#include <QBoxLayout>
#include <QPushButton>

#include "app/dialogs/DialogResult.h"

namespace harbolinth {

DialogFrame::DialogFrame(QWidget* owner, const QString& title)
    : QDialog(owner), cancelResult_(DialogResult::kCancel) {
    setWindowTitle(title);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

QHBoxLayout* DialogFrame::AddButtonRow(QBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    layout->addLayout(row);
    return row;
}

QPushButton* DialogFrame::AddButton(QHBoxLayout* row, const QString& text, int id) {
    auto* button = new QPushButton(text, this);
    row->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, id] {
        // Cancel goes through reject, so it closes with the result set by SetCancelResult, which
        // is 2 unless changed.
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
