#pragma once
// What the push parsers of the media server's encapsulations share: the
// fixed-size parts of a record (headers, event bodies) are gathered across
// chunks, everything else is reported in place.

#include <cstdint>

class BaseStreamParser {
public:
    virtual ~BaseStreamParser() = default;

protected:
    // Starts gathering size bytes into area.
    void Want(std::uint8_t* area, std::uint32_t size) {
        area_ = area;
        wanted_ = size;
        gathered_ = 0;
    }
    // Copies from the chunk at *offset into the area; true once the area is
    // complete (then the bytes are consumed and nothing is wanted any more).
    bool Gather(const std::uint8_t* chunk, std::uint64_t length, std::uint64_t* offset);
    bool Gathering() const { return gathered_ < wanted_; }

private:
    std::uint8_t* area_ = nullptr;
    std::uint32_t wanted_ = 0;
    std::uint32_t gathered_ = 0;
};
