#pragma once

#include <atomic>
#include <cstdint>

namespace harbolinth {

// Shared ownership between the caller of a drive operation and the worker carrying it out.
// Starts with one reference; the last Release deletes the object.
class ReferenceCounter {
public:
    virtual ~ReferenceCounter() = default;
    ReferenceCounter(const ReferenceCounter&) = delete;
    ReferenceCounter& operator=(const ReferenceCounter&) = delete;

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) - 1 < 1) delete this;
    }
    int32_t RefCount() const { return refs_.load(std::memory_order_relaxed); }

protected:
    ReferenceCounter() = default;

private:
    std::atomic<int32_t> refs_{1};
};

}  // namespace harbolinth
