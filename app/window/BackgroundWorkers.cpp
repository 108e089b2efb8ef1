#include "app/window/BackgroundWorkers.h"

#include <QMetaObject>

namespace harbolinth {

BackgroundWorkers::BackgroundWorkers(QObject* parent) : QObject(parent) {}

BackgroundWorkers::~BackgroundWorkers() {
    JoinAll();
}

void BackgroundWorkers::Poster::operator()(std::function<void()> onWindowThread) const {
    // workers_ outlives every thread it started (its destructor joins them), so the object
    // posted to is alive; the receiver is looked at on the window thread only.
    BackgroundWorkers* workers = workers_.data();
    if (!workers) return;
    QMetaObject::invokeMethod(
        workers,
        [receiver = receiver_, call = std::move(onWindowThread)] {
            if (receiver) call();
        },
        Qt::QueuedConnection);
}

BackgroundWorkers::Poster BackgroundWorkers::PosterFor(QObject* receiver) {
    Poster poster;
    poster.workers_ = this;
    poster.receiver_ = receiver;
    return poster;
}

void BackgroundWorkers::Start(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    const uint64_t id = nextId_++;
    threads_.emplace(id, std::thread([this, id, body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what the work captured goes on this thread, not the window's
        QMetaObject::invokeMethod(this, [this, id] { Finished(id); }, Qt::QueuedConnection);
    }));
}

void BackgroundWorkers::Finished(uint64_t id) {
    std::thread finished;
    {
        std::lock_guard lock(mutex_);
        const auto found = threads_.find(id);
        if (found == threads_.end()) return;
        finished = std::move(found->second);
        threads_.erase(found);
    }
    // It has posted this as its last act: the join is immediate.
    if (finished.joinable()) finished.join();
    if (Running() == 0) emit allFinished();
}

size_t BackgroundWorkers::Running() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void BackgroundWorkers::JoinAll() {
    std::map<uint64_t, std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& [id, thread] : threads) {
        if (thread.joinable()) thread.join();
    }
}

}  // namespace harbolinth
