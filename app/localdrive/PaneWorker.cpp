/*
 * A single-thread task queue. Post appends under the mutex and wakes Run, which takes tasks one at
 * a time and runs each outside the lock, so Post never waits on a task.
 */
#include "app/localdrive/PaneWorker.h"

#include <utility>

namespace harbolinth {

// thread_ is the last member, so the mutex, condition and queue exist before Run starts.
PaneWorker::PaneWorker() : thread_([this] { Run(); }) {}

PaneWorker::~PaneWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void PaneWorker::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void PaneWorker::Run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Stopping wins over a non-empty queue; the destructor has cleared the queue anyway.
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace harbolinth
