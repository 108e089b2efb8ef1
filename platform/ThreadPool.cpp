/*
 * Submit pushes work onto a shared queue under one mutex, and starts a new thread only when too
 * few workers are idle and the limit allows. Workers take items in queue order and run them
 * unlocked. A worker exits only when stopping with an empty queue, so Shutdown runs all queued
 * work before joining.
 */
#include "platform/ThreadPool.h"

#include <cerrno>
#include <system_error>

namespace harbolinth::platform {

// A limit of 0 becomes 1, so queued work can always run.
ThreadPool::ThreadPool(size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

ThreadPool::~ThreadPool() {
    Shutdown();
}

int ThreadPool::Submit(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopping_) return ESHUTDOWN;
    queue_.push_back(std::move(work));
    if (idle_ >= queue_.size() || threads_.size() >= maxThreads_) {
        wake_.notify_one();
        return 0;
    }
    try {
        threads_.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error& error) {
        // With no worker to run it, the item is taken back out of the queue and the error is
        // returned.
        if (!threads_.empty()) {
            wake_.notify_one();
            return 0;  // an existing worker will get to it
        }
        queue_.pop_back();
        return error.code().value() ? error.code().value() : EAGAIN;
    }
    return 0;
}

void ThreadPool::Shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Swapping the threads out under the lock means a second Shutdown finds nothing to join.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // the pool is being torn down from one of its own items
        } else {
            thread.join();
        }
    }
}

void ThreadPool::WorkerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping and nothing left
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

ThreadPool& ThreadPool::Default() {
    static ThreadPool pool;
    return pool;
}

}  // namespace harbolinth::platform
