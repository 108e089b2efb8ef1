#pragma once

#include <mutex>

namespace harbolinth {

// The lock of the log manager and of each sink. Lock/Unlock are separate calls because
// a dispatch holds a sink's lock across Format, Write and Flush.
class Locker {
public:
    virtual ~Locker() = default;
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

}  // namespace harbolinth
