#pragma once

#include <cstdint>
#include <memory>

// The user data waiting to go into the next access unit: up to 256 bytes
// inline, more in a heap block grown in steps of 1,024 bytes.
class USERDATABUFFER {
public:
    static constexpr std::uint64_t kInline = 256;
    static constexpr std::uint64_t kStep = 1024;

    // False (and empty) when a block cannot be had.
    bool Assign(const void* data, std::uint64_t length);
    void Clear() { length_ = 0; }
    // Empties it and gives the heap block back.
    void Free();

    const std::uint8_t* Data() const { return heap_ ? heap_.get() : inline_; }
    std::uint64_t Length() const { return length_; }

private:
    std::uint8_t inline_[kInline] = {};
    std::unique_ptr<std::uint8_t[]> heap_;
    std::uint64_t capacity_ = 0;  // of the heap block
    std::uint64_t length_ = 0;
};
