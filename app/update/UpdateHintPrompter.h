#pragma once

#include <QPointer>
#include <QWidget>

#include "netsvc/UpdatePrompter.h"

namespace harbolinth {

// Asks through CUpdateHintDlg, window-modal over the main window and without blocking the
// caller. When the window is gone before the question comes, nothing is shown and no
// answer follows; closing the window while the hint is open closes the hint with it.
class UpdateHintPrompter : public UpdatePrompter {
public:
    explicit UpdateHintPrompter(QWidget* window) : window_(window) {}

    void Ask(const QString& description, std::function<void(bool yes)> answer) override;

private:
    QPointer<QWidget> window_;
};

}  // namespace harbolinth
