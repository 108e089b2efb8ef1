#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace harbolinth {

// One background thread that runs a pane's disk work in the order it was asked for, so the
// window thread never waits on a listing, a stat of a slow mount or the delete of a big
// folder. Tasks post their results back to the window thread themselves.
//
// The destructor drops the tasks that have not started and waits for the running one: a
// task uses the tree it was given, which must outlive it.
class PaneWorker {
public:
    PaneWorker();
    ~PaneWorker();
    PaneWorker(const PaneWorker&) = delete;
    PaneWorker& operator=(const PaneWorker&) = delete;

    void Post(std::function<void()> task);

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace harbolinth
