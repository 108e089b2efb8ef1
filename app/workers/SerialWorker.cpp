#include "app/workers/SerialWorker.h"

#include <QCoreApplication>

namespace harbolinth {

SerialWorker::SerialWorker() : thread_([this] { Loop(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void SerialWorker::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialWorker::PostBack(const QPointer<QObject>& receiver,
                            std::function<void()> onWindowThread) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    // Posted to the application, which outlives every window: the receiver is looked at
    // only on the window thread, where it could be deleted.
    QMetaObject::invokeMethod(
        application,
        [receiver, onWindowThread = std::move(onWindowThread)] {
            if (receiver) onWindowThread();
        },
        Qt::QueuedConnection);
}

size_t SerialWorker::Backlog() const {
    std::lock_guard lock(mutex_);
    return tasks_.size() + running_;
}

void SerialWorker::Loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            running_ = 1;
        }
        task();
        std::lock_guard lock(mutex_);
        running_ = 0;
    }
}

}  // namespace harbolinth
