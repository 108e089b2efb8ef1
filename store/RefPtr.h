#pragma once

#include <utility>

namespace harbolinth {

// Holds one reference to a ReferenceCounter-derived object.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    // Takes over a reference the caller already holds (no AddRef).
    static RefPtr Adopt(T* object) {
        RefPtr ref;
        ref.ptr_ = object;
        return ref;
    }
    RefPtr(const RefPtr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    RefPtr(RefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    RefPtr& operator=(RefPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~RefPtr() { Reset(); }

    void Reset() {
        if (T* old = std::exchange(ptr_, nullptr)) old->Release();
    }
    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

}  // namespace harbolinth
