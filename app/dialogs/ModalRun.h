#pragma once

#include <QPointer>
#include <memory>
#include <utility>

#include "app/dialogs/DialogResult.h"

namespace harbolinth {

// Runs a dialog modally and hands it to read (which reads its values) after it closed. The
// dialog is a child of its owner; if the owner goes away while the dialog runs (a log out
// during the question), Qt deletes the dialog with it and the answer is a cancel.
template <class Dialog, class Read>
int RunModal(std::unique_ptr<Dialog> dialog, Read&& read) {
    QPointer<Dialog> alive(dialog.get());
    const int result = dialog->exec();
    if (!alive) {
        (void)dialog.release();  // already deleted by its owner
        return DialogResult::kCancel;
    }
    std::forward<Read>(read)(*dialog);
    return result;
}

template <class Dialog>
int RunModal(std::unique_ptr<Dialog> dialog) {
    return RunModal(std::move(dialog), [](Dialog&) {});
}

}  // namespace harbolinth
