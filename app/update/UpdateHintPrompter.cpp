/*
 * Opens the update hint window-modal over the main window and answers yes only for a kOk result.
 */
#include "app/update/UpdateHintPrompter.h"

#include "app/dialogs/DialogResult.h"
#include "app/update/CUpdateHintDlg.h"

namespace harbolinth {

void UpdateHintPrompter::Ask(const QString& description, std::function<void(bool yes)> answer) {
    // With the window gone, the answer is never called.
    if (!window_) return;
    // Owned by the window; it deletes itself once answered.
    auto* dialog = new CUpdateHintDlg(window_, description);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [answer = std::move(answer)](int result) {
        if (answer) answer(result == DialogResult::kOk);
    });
    dialog->open();
}

}  // namespace harbolinth
