#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// The buffer a box writer fills: allocated at the exact measured size and
// zero-filled, then handed out front to back. A reservation that would pass
// the capacity hands out nothing.
class BoxBuffer {
public:
    bool Allocate(std::size_t size) {
        data_.reset(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]());
        capacity_ = data_ != nullptr ? size : 0;
        position_ = 0;
        return data_ != nullptr;
    }
    void Free() {
        data_.reset();
        capacity_ = position_ = 0;
    }
    std::uint8_t* Reserve(std::size_t n) {
        if (data_ == nullptr || n > capacity_ - position_) return nullptr;
        std::uint8_t* at = data_.get() + position_;
        position_ += n;
        return at;
    }
    std::uint8_t* Data() const { return data_.get(); }
    std::size_t Position() const { return position_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t position_ = 0;
};

// Big-endian fields written one after another.
class BoxFields {
public:
    explicit BoxFields(std::uint8_t* at) : at_(at) {}
    BoxFields& U8(std::uint32_t v) {
        *at_++ = static_cast<std::uint8_t>(v);
        return *this;
    }
    BoxFields& U16(std::uint32_t v) { return U8(v >> 8).U8(v); }
    BoxFields& U24(std::uint32_t v) { return U8(v >> 16).U16(v); }
    BoxFields& U32(std::uint32_t v) { return U16(v >> 16).U16(v); }
    BoxFields& U64(std::uint64_t v) {
        return U32(static_cast<std::uint32_t>(v >> 32)).U32(static_cast<std::uint32_t>(v));
    }
    BoxFields& Uint(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) U8(static_cast<std::uint32_t>(v >> (8 * i)));
        return *this;
    }
    BoxFields& Tag(const char* fourcc) { return Bytes(fourcc, 4); }
    BoxFields& Bytes(const void* data, std::size_t n) {
        if (n > 0) std::memcpy(at_, data, n);
        at_ += n;
        return *this;
    }
    BoxFields& Skip(std::size_t n) {
        at_ += n;
        return *this;
    }

private:
    std::uint8_t* at_;
};

// A container box: an 8-byte header, then its children written in order.
// Measuring returns 8 plus the children's measures; writing returns what was
// actually written, so a child that failed leaves the size short.
template <class... Children>
std::uint32_t ContainerBox(BoxBuffer* out, bool measureOnly, const char* type,
                           Children&&... children) {
    std::uint8_t* header = nullptr;
    if (!measureOnly && (header = out->Reserve(8)) == nullptr) return 0;
    std::uint32_t size = 8;
    ((size += children(measureOnly)), ...);
    if (!measureOnly) BoxFields(header).U32(size).Tag(type);
    return size;
}

// A box of fixed layout: size bytes, filled by fill(BoxFields&) after its
// size and type.
template <class Fill>
std::uint32_t LeafBox(BoxBuffer* out, bool measureOnly, const char* type, std::uint32_t size,
                      Fill&& fill) {
    if (measureOnly) return size;
    std::uint8_t* at = out->Reserve(size);
    if (at == nullptr) return 0;
    BoxFields fields(at);
    fields.U32(size).Tag(type);
    fill(fields);
    return size;
}
