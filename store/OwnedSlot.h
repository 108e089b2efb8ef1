#pragma once

#include <memory>

namespace harbolinth {

// An owning holder in the tree. An empty slot is a placeholder for a node that is known
// to exist but has not been fetched; replacing or resetting the content deletes the old.
template <class T>
class OwnedSlot {
public:
    OwnedSlot() = default;
    explicit OwnedSlot(std::unique_ptr<T> content) : ptr_(std::move(content)) {}

    bool Loaded() const { return ptr_ != nullptr; }
    T* Get() const { return ptr_.get(); }
    T* operator->() const { return ptr_.get(); }
    void Reset(std::unique_ptr<T> content = nullptr) { ptr_ = std::move(content); }
    std::unique_ptr<T> Release() { return std::move(ptr_); }

private:
    std::unique_ptr<T> ptr_;
};

}  // namespace harbolinth
