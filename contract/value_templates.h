#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "framework/core/array.h"

// Values with a defined flag: every member of a media configuration can be
// absent, and a reader that finds one undefined applies its own default. All
// values of one object share the one flag; Reset clears the flag and keeps the
// values (a getter still hands them out).
namespace CONFIG {

template <typename T>
class VALUESINGLE {
public:
    VALUESINGLE() = default;
    VALUESINGLE(const VALUESINGLE&) = default;
    VALUESINGLE& operator=(const VALUESINGLE&) = default;
    virtual ~VALUESINGLE() = default;

    virtual void Reset() { defined_ = false; }
    // Both undefined, or both defined with equal first values.
    virtual bool Equals(const VALUESINGLE& other) const {
        if (defined_ != other.defined_) return false;
        return !defined_ || value1_ == other.value1_;
    }
    virtual bool NotEquals(const VALUESINGLE& other) const { return !Equals(other); }

    void Set(T first) {
        value1_ = first;
        defined_ = true;
    }
    bool Get(T& first) const {
        first = value1_;
        return defined_;
    }
    bool IsDefined() const { return defined_; }

protected:
    void MarkDefined() { defined_ = true; }

    T value1_{};
    bool defined_ = false;
};

template <typename T>
class VALUEDOUBLE : public VALUESINGLE<T> {
public:
    using VALUESINGLE<T>::Set;
    using VALUESINGLE<T>::Get;

    virtual bool Equals2(const VALUEDOUBLE& other) const {
        return this->Equals(other) && (!this->defined_ || value2_ == other.value2_);
    }
    virtual bool NotEquals2(const VALUEDOUBLE& other) const { return !Equals2(other); }

    void Set(T first, T second) {
        VALUESINGLE<T>::Set(first);
        value2_ = second;
    }
    bool Get(T& first, T& second) const {
        second = value2_;
        return VALUESINGLE<T>::Get(first);
    }

protected:
    T value2_{};
};

template <typename T>
class VALUETRIPLE : public VALUEDOUBLE<T> {
public:
    using VALUEDOUBLE<T>::Set;
    using VALUEDOUBLE<T>::Get;

    virtual bool Equals3(const VALUETRIPLE& other) const {
        return this->Equals2(other) && (!this->defined_ || value3_ == other.value3_);
    }
    virtual bool NotEquals3(const VALUETRIPLE& other) const { return !Equals3(other); }

    void Set(T first, T second, T third) {
        VALUEDOUBLE<T>::Set(first, second);
        value3_ = third;
    }
    bool Get(T& first, T& second, T& third) const {
        third = value3_;
        return VALUEDOUBLE<T>::Get(first, second);
    }

protected:
    T value3_{};
};

template <typename T>
class VALUEQUADRUPLE : public VALUETRIPLE<T> {
public:
    using VALUETRIPLE<T>::Set;
    using VALUETRIPLE<T>::Get;

    virtual bool Equals4(const VALUEQUADRUPLE& other) const {
        return this->Equals3(other) && (!this->defined_ || value4_ == other.value4_);
    }
    virtual bool NotEquals4(const VALUEQUADRUPLE& other) const { return !Equals4(other); }

    void Set(T first, T second, T third, T fourth) {
        VALUETRIPLE<T>::Set(first, second, third);
        value4_ = fourth;
    }
    bool Get(T& first, T& second, T& third, T& fourth) const {
        fourth = value4_;
        return VALUETRIPLE<T>::Get(first, second, third);
    }

protected:
    T value4_{};
};

// A byte buffer with a defined flag: 256 bytes inline, beyond that a heap
// block rounded up to a multiple of 1024 bytes, given up only when emptied.
// Copies never share storage.
class VALUEBYTEARRAY {
public:
    VALUEBYTEARRAY() = default;
    VALUEBYTEARRAY(const VALUEBYTEARRAY&) = default;
    VALUEBYTEARRAY& operator=(const VALUEBYTEARRAY&) = default;
    ~VALUEBYTEARRAY() = default;

    // Both undefined, or both defined, non-empty and byte for byte equal.
    virtual bool Equals(const VALUEBYTEARRAY& other) const;
    virtual bool NotEquals(const VALUEBYTEARRAY& other) const { return !Equals(other); }

    // Length 0 empties the buffer and defines it; null data with a length
    // undefines it and keeps the bytes; otherwise the bytes are copied in.
    // Returns the defined flag afterwards.
    bool Set(const void* data, std::uint64_t length);
    // The stored bytes (null when empty) and their count; the defined flag.
    bool Get(const void*& data, std::uint64_t& length) const;
    void Reset();
    bool IsDefined() const { return defined_; }

    // Where the bytes live (inline or heap) and how much room there is.
    bool OnHeap() const { return bytes_.OnHeap(); }
    std::size_t Capacity() const { return bytes_.Capacity(); }

private:
    BYTEARRAY bytes_;
    bool defined_ = false;
};

// A value and a defined flag without any virtual operation, for values of 1,
// 2, 4, 8 or 16 bytes.
template <typename T>
struct PLAINVALUE {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8 ||
                      sizeof(T) == 16,
                  "plain values hold 1, 2, 4, 8 or 16 bytes");
    T value{};
    bool defined = false;

    void Set(T v) {
        value = v;
        defined = true;
    }
    bool Get(T& v) const {
        v = value;
        return defined;
    }
    void Reset() { defined = false; }
};

// A fixed array of plain values (capacity 1 or 8); indexes past the capacity
// are ignored by Set and read as undefined by Get.
template <typename T, std::size_t N>
class PLAINVALUEARRAY {
    static_assert(N == 1 || N == 8, "plain value arrays hold 1 or 8 entries");

public:
    static constexpr std::size_t Count() { return N; }
    bool Get(std::size_t index, T& value) const {
        if (index >= N) return false;
        return entries_[index].Get(value);
    }
    void Set(std::size_t index, T value) {
        if (index < N) entries_[index].Set(value);
    }
    void Clear() {
        for (auto& entry : entries_) entry.Reset();
    }

private:
    PLAINVALUE<T> entries_[N];
};

}  // namespace CONFIG

namespace QXLibrary {

// The job engine's optional value of a sample record.
template <typename T>
class SIMPLEVALUE {
public:
    SIMPLEVALUE() = default;
    SIMPLEVALUE(const SIMPLEVALUE&) = default;
    SIMPLEVALUE& operator=(const SIMPLEVALUE&) = default;
    virtual ~SIMPLEVALUE() = default;

    virtual void Reset() { defined_ = false; }

    void Set(T v) {
        value_ = v;
        defined_ = true;
    }
    bool Get(T& v) const {
        v = value_;
        return defined_;
    }
    bool IsDefined() const { return defined_; }

private:
    T value_{};
    bool defined_ = false;
};

}  // namespace QXLibrary
