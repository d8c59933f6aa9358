#pragma once
// The intrusive reference count shared by the web layer's objects (URIs, segments,
// managers), and the holder of one such reference.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace HLS {

// A new object starts at 0; each holder adds a reference for the pointer it keeps.
// The last Release deletes the object.
template <class Count = int>
class Counted {
public:
    Counted() = default;
    Counted(const Counted&) {}
    Counted& operator=(const Counted&) { return *this; }
    virtual ~Counted() = default;

    Count AddRef() const { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    Count Release() const {
        const Count old = count_.fetch_sub(1, std::memory_order_acq_rel);
        if (old == 1) delete this;
        return old - 1;
    }
    Count RefCount() const { return count_.load(std::memory_order_acquire); }

private:
    mutable std::atomic<Count> count_{0};
};

// Holds one reference (or none).
template <class T>
class CountedRef {
public:
    CountedRef() = default;
    CountedRef(std::nullptr_t) {}
    // Takes a reference of its own.
    explicit CountedRef(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    CountedRef(const CountedRef& other) : CountedRef(other.object_) {}
    CountedRef(CountedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CountedRef& operator=(CountedRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~CountedRef() { Reset(); }

    // A holder of a reference the caller already owns.
    static CountedRef Adopt(T* object) {
        CountedRef ref;
        ref.object_ = object;
        return ref;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(object_, nullptr); }
    void Reset() {
        if (T* object = std::exchange(object_, nullptr)) object->Release();
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const CountedRef& other) const { return object_ == other.object_; }

private:
    T* object_ = nullptr;
};

// Releases the reference a holder keeps and clears the holder; an empty one is left.
template <class T>
void ReleaseCounted(T*& holder) {
    if (T* object = std::exchange(holder, nullptr)) object->Release();
}
template <class T>
void ReleaseCounted(CountedRef<T>& holder) {
    holder.Reset();
}

// A counted block around a separately allocated payload, shared by the stream
// managers for parsed tables.
class CountedBuffer {
public:
    // A block with one count around `payload` (which it frees with delete[]; may be null).
    static CountedBuffer* Create(std::uint8_t* payload, std::uint64_t size);
    void AddRef() { count_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one count through the caller's handle; the last frees the payload and the
    // block. The handle is cleared in every case.
    static void Release(CountedBuffer*& handle);

    std::uint8_t* Payload() const { return payload_; }
    std::uint64_t Size() const { return size_; }
    std::int32_t Count() const { return count_.load(std::memory_order_acquire); }

private:
    CountedBuffer(std::uint8_t* payload, std::uint64_t size) : payload_(payload), size_(size) {}
    ~CountedBuffer() { delete[] payload_; }

    std::atomic<std::int32_t> count_{1};
    std::uint8_t* payload_;
    std::uint64_t size_;
};

}  // namespace HLS
