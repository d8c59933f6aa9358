#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Small-buffer array of trivially copyable elements: the first N elements live
// inline, beyond that a heap block sized to a multiple of the step S. Storage
// never shrinks and never moves back inline; only Clear and Destroy release
// the heap block. Elements that are pointers are not owned. ZeroFill makes new
// heap blocks start zero-filled (records whose unused fields must read as 0).
// No locking: one owner at a time.
template <typename T, std::size_t N, std::size_t S, bool ZeroFill = false>
class ARRAY {
    static_assert(std::is_trivially_copyable_v<T>, "ARRAY copies elements bytewise");
    static_assert(N > 0 && S > 0, "inline count and step must not be 0");

public:
    ARRAY() = default;
    ~ARRAY() { Destroy(); }
    ARRAY(const ARRAY& other) { CopyFrom(other); }
    ARRAY& operator=(const ARRAY& other) {
        if (this != &other) {
            Destroy();
            CopyFrom(other);
        }
        return *this;
    }
    ARRAY(ARRAY&& other) noexcept { TakeFrom(other); }
    ARRAY& operator=(ARRAY&& other) noexcept {
        if (this != &other) {
            Destroy();
            TakeFrom(other);
        }
        return *this;
    }

    // All scalar fields 0, no storage.
    void Construct() {
        Destroy();
        reserve_ = 0;
    }

    // Makes room for reserve + n elements, sets the count to n and returns the
    // data pointer (null, count unchanged, when the storage cannot be obtained
    // or the size would overflow).
    T* SetCount(std::size_t n) {
        if (!Grow(n)) return nullptr;
        count_ = n;
        return data_;
    }

    // Grows the count by n; pointer to the first new element, or null (count
    // unchanged) when the storage cannot be obtained or the count would overflow.
    T* Extend(std::size_t n) {
        std::size_t old = count_;
        if (n > kMaxElements - old) return nullptr;
        if (SetCount(old + n) == nullptr) return nullptr;
        return data_ + old;
    }

    bool Append(const T& element) {
        T* slot = Extend(1);
        if (slot == nullptr) return false;
        *slot = element;
        return true;
    }

    bool Push(const T* element) {
        if (element == nullptr) return false;
        return Append(*element);
    }

    // One more element, zero-filled.
    T* AppendSlot() {
        T* slot = Extend(1);
        if (slot != nullptr) std::memset(static_cast<void*>(slot), 0, sizeof(T));
        return slot;
    }

    // Copies n elements in; n = 0 clears the array.
    bool Assign(const T* source, std::size_t n) {
        if (n == 0) {
            Clear();
            return true;
        }
        if (source == nullptr) return false;
        count_ = 0;
        T* target = SetCount(n);
        if (target == nullptr) return false;
        std::memmove(static_cast<void*>(target), source, n * sizeof(T));
        return true;
    }

    // Element i, or the shared dummy element (reset to zero) when i is out of
    // range. The dummy is per thread so that a careless write through it can
    // neither race nor show up in another caller's read.
    T* At(std::size_t i) {
        if (data_ == nullptr || i >= count_) return Dummy();
        return data_ + i;
    }
    const T* At(std::size_t i) const { return const_cast<ARRAY*>(this)->At(i); }

    std::size_t Count() const { return count_; }
    T* Data() { return data_; }
    const T* Data() const { return data_; }
    std::size_t Capacity() const { return capacity_; }
    bool OnHeap() const { return heap_ != nullptr && data_ == heap_; }
    std::size_t Reserve() const { return reserve_; }
    void SetReserve(std::size_t extra) { reserve_ = extra; }

    int Clear() {
        Destroy();
        return 0;
    }

    void Destroy() {
        delete[] heap_;
        heap_ = nullptr;
        data_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

    static constexpr std::size_t kInline = N;
    static constexpr std::size_t kStep = S;

private:
    static T* Dummy() {
        static thread_local T dummy;
        std::memset(static_cast<void*>(&dummy), 0, sizeof(T));
        return &dummy;
    }

    // Counts whose size arithmetic (reserve, rounding up to the step, bytes)
    // cannot overflow are at most this.
    static constexpr std::size_t kMaxElements = (SIZE_MAX / sizeof(T) - S) / 2;

    bool Grow(std::size_t count) {
        if (count > kMaxElements || reserve_ > kMaxElements) return false;
        std::size_t required = reserve_ + count;
        if (data_ != nullptr && capacity_ >= required) return true;
        if (required <= N && heap_ == nullptr) {
            data_ = inline_;
            capacity_ = N;
            return true;
        }
        std::size_t size = (required + S - 1) / S * S;
        T* block = ZeroFill ? new (std::nothrow) T[size]() : new (std::nothrow) T[size];
        if (block == nullptr) return false;
        if (count_ > 0) std::memcpy(static_cast<void*>(block), data_, count_ * sizeof(T));
        delete[] heap_;
        heap_ = block;
        data_ = block;
        capacity_ = size;
        return true;
    }

    void CopyFrom(const ARRAY& other) {
        reserve_ = other.reserve_;
        if (other.data_ == nullptr) return;
        if (SetCount(other.count_) != nullptr && other.count_ > 0)
            std::memcpy(static_cast<void*>(data_), other.data_, other.count_ * sizeof(T));
    }

    void TakeFrom(ARRAY& other) {
        reserve_ = other.reserve_;
        capacity_ = other.capacity_;
        count_ = other.count_;
        if (other.data_ == other.inline_) {
            std::memcpy(static_cast<void*>(inline_), other.inline_, count_ * sizeof(T));
            data_ = inline_;
        } else {
            heap_ = other.heap_;
            data_ = other.data_;
        }
        other.heap_ = nullptr;
        other.data_ = nullptr;
        other.capacity_ = 0;
        other.count_ = 0;
    }

    std::size_t reserve_ = 0;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
    T inline_[N];
    T* heap_ = nullptr;
    T* data_ = nullptr;
};

// The instances the framework uses.
using BYTEARRAY = ARRAY<char, 256, 1024>;
using WIDEARRAY = ARRAY<char16_t, 256, 1024>;
using POINTERARRAY = ARRAY<void*, 64, 64>;
using VALUEARRAY = ARRAY<std::uint64_t, 64, 64>;
using UINT32ARRAY = ARRAY<std::uint32_t, 64, 64>;
template <typename Record>
using RECORDARRAY = ARRAY<Record, 64, 64, true>;
template <typename Pointer>
using CHILDARRAY = ARRAY<Pointer, 8, 8>;
