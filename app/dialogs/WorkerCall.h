#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace harbolinth {

// Runs work on a thread of its own (the credential store may take seconds, and the window
// thread never waits for it), then done(result) on the window thread, unless receiver has
// gone by then. work must not touch receiver: it gets copies of what it needs.
class WorkerCall {
public:
    template <class Result>
    static void Run(QObject* receiver, std::function<Result()> work,
                    std::function<void(Result)> done) {
        QPointer<QObject> guard(receiver);
        std::thread([guard, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work());
            QCoreApplication* application = QCoreApplication::instance();
            if (!application) return;
            // Posted to the application, which outlives every window; the guard is read on
            // the window thread, where receivers are deleted.
            QMetaObject::invokeMethod(
                application,
                [guard, result, done = std::move(done)] {
                    if (guard) done(std::move(*result));
                },
                Qt::QueuedConnection);
        }).detach();
    }
};

}  // namespace harbolinth
