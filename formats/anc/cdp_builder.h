#pragma once

#include <cstdint>
#include <vector>

// A queue of caption bytes waiting to be carried in the next frames.
class BYTEFIFO {
public:
    // Replaces the content.
    void Assign(const std::uint8_t* data, std::uint32_t length);
    void Append(const std::uint8_t* data, std::uint32_t length);
    // Takes at most `limit` bytes off the front; the count taken.
    std::uint32_t Read(std::uint8_t* out, std::uint32_t limit);
    bool IsEmpty() const { return read_ == bytes_.size(); }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_.size() - read_); }
    void Clear() {
        bytes_.clear();
        read_ = 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t read_ = 0;
};

// Caption distribution packets: CEA-608 byte pairs in their triples, the
// 708 triples left empty, a running sequence counter and a checksum.
class CDPBUILDER {
public:
    // b 608 bytes and c 708 bytes per frame, n caption bytes (n <= b, all
    // even). The packet stays valid until the next Build. False for odd
    // counts, n above b or a packet longer than its length byte can say.
    bool Build(std::uint8_t frameRateCode, std::uint32_t bytes608, std::uint32_t bytes708,
               const std::uint8_t* captions, std::uint32_t count, const std::uint8_t** packet,
               std::uint32_t* length);
    std::uint16_t Sequence() const { return sequence_; }
    void SetSequence(std::uint16_t sequence) { sequence_ = sequence; }

private:
    std::vector<std::uint8_t> packet_;
    std::uint16_t sequence_ = 0;
};
