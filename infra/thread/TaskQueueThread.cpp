/*
 * Runs posted std::function tasks on one worker thread in FIFO order. Post, Stop and Backlog share
 * one mutex with the worker's Loop, and the condition variable wakes Loop when a task is queued or
 * a stop is asked. Tasks run outside the lock, so a task may itself call Post or Backlog without
 * blocking.
 */
#include "infra/thread/TaskQueueThread.h"

#include <utility>

namespace harbolinth {

// thread_ is the last member, so the mutex, condition variable and queue are constructed before
// Loop can touch them.
TaskQueueThread::TaskQueueThread() : thread_([this] { Loop(); }) {}

TaskQueueThread::~TaskQueueThread() {
    // Stop empties the queue first, so the join waits only for the task already running.
    Stop();
    thread_.join();
}

void TaskQueueThread::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskQueueThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
}

size_t TaskQueueThread::Backlog() const {
    std::lock_guard lock(mutex_);
    // running_ is only ever 0 or 1: two queued tasks plus one running give 3.
    return tasks_.size() + running_;
}

void TaskQueueThread::Loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Stop has already emptied the queue and Post refuses new tasks, so returning here
            // abandons nothing.
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            running_ = 1;
        }
        task();
        // Reset under the lock so Backlog stops counting the task once it has finished.
        std::lock_guard lock(mutex_);
        running_ = 0;
    }
}

}  // namespace harbolinth
