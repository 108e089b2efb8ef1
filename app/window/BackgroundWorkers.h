#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace harbolinth {

// The threads that do what the window thread must never wait for: the keyring, the
// mailbox, 7-Zip, stopping transfers. Each piece of work runs on a thread of its own and
// hands its result back to the window thread, to a receiver that may be gone by then (a
// closed dialog, a main window after log out): the result is then dropped. A thread is
// joined on the window thread once it has posted its last word, so the join never waits;
// the destructor joins whatever still runs.
class BackgroundWorkers : public QObject {
    Q_OBJECT
public:
    explicit BackgroundWorkers(QObject* parent = nullptr);
    ~BackgroundWorkers() override;

    // Hands work to the window thread from any thread; the receiver is checked there. Made
    // on the window thread (it holds a guard taken there).
    class Poster {
    public:
        void operator()(std::function<void()> onWindowThread) const;

    private:
        friend class BackgroundWorkers;
        QPointer<BackgroundWorkers> workers_;
        QPointer<QObject> receiver_;
    };
    Poster PosterFor(QObject* receiver);

    // Runs work on a new thread, then done(result) on the window thread if receiver is still
    // there. Window thread only.
    template <class Result>
    void Run(QObject* receiver, std::function<Result()> work, std::function<void(Result&)> done) {
        const Poster post = PosterFor(receiver);
        Start([post, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work());
            post([done = std::move(done), result] { done(*result); });
        });
    }

    // Threads started and not yet joined.
    size_t Running() const;
    // Waits for every thread; for the end of the program, when no window is left.
    void JoinAll();

signals:
    // Running() fell to 0.
    void allFinished();

private:
    void Start(std::function<void()> body);
    void Finished(uint64_t id);

    mutable std::mutex mutex_;
    std::map<uint64_t, std::thread> threads_;
    uint64_t nextId_ = 1;
};

}  // namespace harbolinth
