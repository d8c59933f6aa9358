#pragma once

#include <cstdint>
#include <memory>

namespace MXFMux {

// The 16,384-byte block in which the file's bytes wait until a whole block
// can go to the output.
class OutputStaging {
public:
    static constexpr uint32_t kSize = 16384;

    bool IsAllocated() const { return static_cast<bool>(buffer_); }
    // A new empty block when there is none; false when memory runs out.
    bool Allocate();
    void Free();

    // Copies as many bytes as fit; the bytes taken.
    uint32_t Append(const uint8_t* bytes, uint32_t count);
    bool IsFull() const { return IsAllocated() && fill_ == kSize; }
    uint32_t Filled() const { return fill_; }
    const uint8_t* Data() const { return buffer_.get(); }
    void Clear() { fill_ = 0; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t fill_ = 0;
};

}  // namespace MXFMux
