#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace harbolinth::platform {

// A pool of worker threads that grows on demand up to a limit, so that one long task
// (a listing of a huge folder, an archiver run) does not hold up the short ones queued
// behind it. Work items run in any order and may overlap.
class ThreadPool {
public:
    explicit ThreadPool(size_t maxThreads = 32);
    ~ThreadPool();  // finishes the queued work, then joins every thread
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a work item. Returns 0, or an errno value (ESHUTDOWN after Shutdown, or what
    // thread creation reported) when the item was not queued.
    int Submit(std::function<void()> work);

    // Refuses further work, runs what is queued and joins the workers.
    void Shutdown();

    // The process-wide pool, made on first use.
    static ThreadPool& Default();

private:
    void WorkerLoop();

    const size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace harbolinth::platform
