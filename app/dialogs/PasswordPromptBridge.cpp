#include "app/dialogs/PasswordPromptBridge.h"

#include <QMetaObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/dialogs/Prompter.h"

namespace harbolinth {

namespace {

// One worker's question and, once answered, its answer.
struct Question {
    QString fileName;
    bool answered = false;
    bool accepted = false;
    std::string password;
};

}  // namespace

// Shared by the bridge and every copy of its callback, so a worker never touches a bridge
// that is gone: under the mutex, receiver is the bridge or null.
struct PasswordPromptBridge::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    QObject* receiver = nullptr;
    std::deque<std::shared_ptr<Question>> waiting;  // posted, not yet shown
};

PasswordPromptBridge::PasswordPromptBridge(Prompter& prompter, QWidget* owner)
    : prompter_(prompter), owner_(owner), state_(std::make_shared<State>()) {
    state_->receiver = this;
}

PasswordPromptBridge::~PasswordPromptBridge() {
    Cancel();
    std::lock_guard lock(state_->mutex);
    state_->receiver = nullptr;
}

PasswordPrompt PasswordPromptBridge::Prompt() const {
    std::shared_ptr<State> state = state_;
    return [state](const std::u16string& fileName, std::string& password) {
        auto question = std::make_shared<Question>();
        question->fileName = QString::fromStdU16String(fileName);
        std::unique_lock lock(state->mutex);
        if (state->cancelled || !state->receiver) return false;
        state->waiting.push_back(question);
        // Posted while the lock keeps the bridge alive; it runs on the window thread.
        auto* bridge = static_cast<PasswordPromptBridge*>(state->receiver);
        QMetaObject::invokeMethod(bridge, [bridge] { bridge->ShowNext(); }, Qt::QueuedConnection);
        state->changed.wait(lock, [&] { return question->answered || state->cancelled; });
        if (state->cancelled || !question->accepted) return false;
        password = std::move(question->password);
        return true;
    };
}

void PasswordPromptBridge::ShowNext() {
    // A question asked while another is open waits for it: the open one's dialog runs a
    // nested loop, which would otherwise show the next on top of it.
    if (showing_) return;
    showing_ = true;
    for (;;) {
        std::shared_ptr<Question> question;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cancelled || state_->waiting.empty()) break;
            question = state_->waiting.front();
            state_->waiting.pop_front();
        }
        std::string password;
        const bool accepted = prompter_.Password(owner_, question->fileName, password);
        std::lock_guard lock(state_->mutex);
        question->accepted = accepted && !state_->cancelled;
        if (question->accepted) question->password = std::move(password);
        question->answered = true;
        state_->changed.notify_all();
    }
    showing_ = false;
}

void PasswordPromptBridge::Cancel() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        state_->waiting.clear();
        state_->changed.notify_all();
    }
    // The workers have their answer already; the question still on screen goes as well.
    prompter_.CloseAll();
}

bool PasswordPromptBridge::IsCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace harbolinth
