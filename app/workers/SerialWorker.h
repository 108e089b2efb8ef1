#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "infra/thread/TaskQueueThread.h"

namespace harbolinth {

// One background thread that runs a pane's work in the order it was asked for: listings,
// reads of a tree, deletions, the checks before a transfer. The window thread never waits on
// the mailbox (its tree holds a lock while the mailbox is listed), a stat of a slow mount or
// the delete of a big folder; tasks hand their results back with PostBack.
//
// The destructor runs what is queued no further and waits for the task that runs (the owner
// first ends a listing that could keep it long).
class SerialWorker : public TaskQueueThread {
public:
    // Runs onWindowThread on the window thread if receiver is still there then. Any thread.
    static void PostBack(const QPointer<QObject>& receiver, std::function<void()> onWindowThread);
};

}  // namespace harbolinth
