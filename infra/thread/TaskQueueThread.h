#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace harbolinth {

// One thread that runs the tasks given to it one after another, in the order they were
// given. Stop drops what has not started and lets the running task finish; the destructor
// stops and waits for it.
class TaskQueueThread {
public:
    TaskQueueThread();
    ~TaskQueueThread();
    TaskQueueThread(const TaskQueueThread&) = delete;
    TaskQueueThread& operator=(const TaskQueueThread&) = delete;

    // Ignored once stopped.
    void Post(std::function<void()> task);
    // Drops the queued tasks and takes no more; returns without waiting.
    void Stop();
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
