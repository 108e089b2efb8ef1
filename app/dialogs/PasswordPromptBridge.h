#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "store/local/LocalTransferSettings.h"

namespace harbolinth {

class Prompter;

// Serves the local drive's password prompt, which a download calls on a pool thread, with the
// password dialog on the window thread: the worker's question is posted to the window
// thread, asked through the prompter, and the worker waits for the answer. Cancel (log out,
// exit) closes the open question and answers every waiting worker "declined" at once, and
// every later question too; so does destroying the bridge. Questions are asked one at a time.
//
//     PasswordPromptBridge bridge(prompter, mainWindow);   // on the window thread
//     session.SetPasswordPrompt(bridge.Prompt());
//     ...
//     bridge.Cancel();                                      // at log out, before the teardown
class PasswordPromptBridge : public QObject {
    Q_OBJECT

public:
    PasswordPromptBridge(Prompter& prompter, QWidget* owner);
    ~PasswordPromptBridge() override;
    PasswordPromptBridge(const PasswordPromptBridge&) = delete;
    PasswordPromptBridge& operator=(const PasswordPromptBridge&) = delete;

    // The callback for Session::SetPasswordPrompt; it may outlive the bridge (it then
    // declines).
    PasswordPrompt Prompt() const;

    void Cancel();
    bool IsCancelled() const;

    struct State;

private:
    void ShowNext();

    Prompter& prompter_;
    QPointer<QWidget> owner_;
    std::shared_ptr<State> state_;
    bool showing_ = false;
};

}  // namespace harbolinth
