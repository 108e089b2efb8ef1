#pragma once

#include <QString>
#include <functional>

namespace harbolinth {

// Asks the user whether to open the page of a newer release. The window layer shows its
// hint dialog; tests answer on their own. answer(true) means "是"; it may be called later
// (the dialog is not modal to the caller) or never, when the window is gone meanwhile.
class UpdatePrompter {
public:
    virtual ~UpdatePrompter() = default;
    virtual void Ask(const QString& description, std::function<void(bool yes)> answer) = 0;
};

}  // namespace harbolinth
