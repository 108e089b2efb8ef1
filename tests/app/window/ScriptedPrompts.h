#pragma once

#include <QString>
#include <QTimer>
#include <vector>

#include "app/window/WindowPrompts.h"

namespace harbolinth::test {

// Answers the window's prompts the way a test says, a moment later as a person would, and
// keeps what was asked.
class ScriptedPrompts : public WindowPrompts {
public:
    void Tell(QWidget*, const QString& text, std::function<void()> closed) override {
        told.push_back(text);
        if (closed) QTimer::singleShot(0, [closed] { closed(); });
    }
    void Ask(QWidget*, const QString& text, std::function<void(bool yes)> answered) override {
        asked.push_back(text);
        QTimer::singleShot(0, [answered, yes = answerYes] { answered(yes); });
    }
    void AskTrust(QWidget*, const QString& server, const QString& fingerprint,
                  std::function<void(bool trust)> answered) override {
        trustServers.push_back(server);
        trustFingerprints.push_back(fingerprint);
        QTimer::singleShot(0, [answered, trust = answerTrust] { answered(trust); });
    }

    bool answerYes = true;
    bool answerTrust = true;
    std::vector<QString> told;
    std::vector<QString> asked;
    std::vector<QString> trustServers;
    std::vector<QString> trustFingerprints;
};

}  // namespace harbolinth::test
