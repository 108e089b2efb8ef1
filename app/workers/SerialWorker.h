#pragma once

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace harbolinth {

// One background thread that runs a pane's work in the order it was asked for: listings,
// reads of a tree, deletions, the checks before a transfer. The window thread never waits on
// the mailbox (its tree holds a lock while the mailbox is listed), a stat of a slow mount or
// the delete of a big folder; tasks hand their results back with PostBack.
class SerialWorker {
public:
    SerialWorker();
    // Runs what is queued no further and waits for the task that runs (the owner first
    // ends a listing that could keep it long).
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void Post(std::function<void()> task);

    // Runs onWindowThread on the window thread if receiver is still there then. Any thread.
    static void PostBack(const QPointer<QObject>& receiver, std::function<void()> onWindowThread);

    // Tasks queued or running.
    size_t Backlog() const;

private:
    void Loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace harbolinth
