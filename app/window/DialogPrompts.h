#pragma once

#include "app/window/WindowPrompts.h"

namespace harbolinth {

// The window program's prompts as dialogs a person answers.
class DialogPrompts : public WindowPrompts {
public:
    void Tell(QWidget* parent, const QString& text, std::function<void()> closed) override;
    void Ask(QWidget* parent, const QString& text, std::function<void(bool yes)> answered) override;
    void AskTrust(QWidget* parent, const QString& server, const QString& fingerprint,
                  std::function<void(bool trust)> answered) override;
};

}  // namespace harbolinth
