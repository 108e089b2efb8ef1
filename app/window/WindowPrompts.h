#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace harbolinth {

// The questions and messages of the main window and the login, answered later on the window
// thread: nothing here blocks, so a test answers them by script and a person with a dialog.
class WindowPrompts {
public:
    virtual ~WindowPrompts() = default;

    // A message titled "提示"; closed runs once it has been read.
    virtual void Tell(QWidget* parent, const QString& text, std::function<void()> closed) = 0;
    // A yes/no question.
    virtual void Ask(QWidget* parent, const QString& text, std::function<void(bool yes)> answered) = 0;
    // A server certificate that does not verify: trust it for the account?
    virtual void AskTrust(QWidget* parent, const QString& server, const QString& fingerprint,
                          std::function<void(bool trust)> answered) = 0;
};

}  // namespace harbolinth
