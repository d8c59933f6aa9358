#pragma once

#include <cstdint>

// Push parser of the SBP encapsulation in which the media server streams a
// file to a reading data connection: little-endian chunks of
//   word 0 (uint32, not interpreted), type (uint32), length (uint32, the whole
//   chunk with these 12 bytes, before padding), then the body:
//   type 1 or 4: length - 12 payload bytes, padded to a multiple of 4;
//   type 2: a 24-byte control record (code, uint32, uint64, uint64), length 36;
//   type 3: a 16-byte sub-header (sub-length, three uint32), sub-length - 16
//           bytes of sub-data, padded as length says.
// Blocks of any size are accepted; payload and sub-data are handed out of the
// fed block without copying. Malformed chunks are reported through OnError
// and parsing goes on. A control record with code 4 ends a stream.
class SBPStreamParser {
public:
    enum Phase : std::int32_t {
        kHeader = 0,
        kData = 1,
        kControl = 2,
        kSubHeader = 3,
        kSubData = 4,
        kPadding = 5,
    };
    static constexpr std::uint32_t kHeaderSize = 12;
    static constexpr std::uint32_t kControlSize = 24;
    static constexpr std::uint32_t kSubHeaderSize = 16;
    static constexpr std::uint32_t kControlEnd = 4;

    SBPStreamParser() { Reset(); }
    virtual ~SBPStreamParser() = default;

    void Parse(const void* block, std::uint64_t count);
    // Back to the start: a header is wanted, nothing collected, no skip.
    void Reset();

    Phase CurrentPhase() const { return phase_; }

protected:
    // position: where the reported part begins, in bytes from the start of
    // the block being fed; negative when that part began in an earlier block
    // (a header or record split across blocks). Data pieces always lie in
    // the fed block. For OnError, the place the fault was noticed.
    virtual void OnHeader(std::int64_t position, std::uint32_t word0, std::uint32_t type,
                          std::uint32_t length) {}
    virtual void OnData(std::int64_t position, std::uint32_t word0, const std::uint8_t* data,
                        std::uint64_t count) {}
    virtual void OnControl(std::int64_t position, std::uint32_t word0, std::uint32_t code,
                           std::uint32_t second, std::uint64_t third, std::uint64_t fourth) {}
    virtual void OnSubHeader(std::int64_t position, std::uint32_t word0, std::uint32_t subLength,
                             std::uint32_t a, std::uint32_t b, std::uint32_t c) {}
    virtual void OnSubData(std::int64_t position, std::uint32_t word0, const std::uint8_t* data,
                           std::uint64_t count) {}
    virtual void OnError(std::int64_t position) {}

    // A callback may ask for that many bytes to be dropped before parsing goes on.
    void SetSkip(std::uint64_t bytes) { skip_ = bytes; }

private:
    void Collect(Phase phase, std::uint8_t* area, std::uint32_t size);
    void StartHeader() { Collect(kHeader, header_, kHeaderSize); }
    // Acts on a complete header; end is the position just past it.
    void OnHeaderComplete(std::int64_t end);
    void OnSubHeaderComplete(std::int64_t end);

    Phase phase_ = kHeader;
    std::uint32_t wanted_ = 0;
    std::uint32_t collected_ = 0;
    std::uint8_t* area_ = nullptr;
    std::uint8_t header_[kHeaderSize] = {};
    std::uint8_t control_[kControlSize] = {};
    std::uint8_t subHeader_[kSubHeaderSize] = {};
    std::uint64_t payloadLeft_ = 0;
    std::uint64_t subDataLeft_ = 0;
    std::uint64_t paddingLeft_ = 0;
    std::uint64_t skip_ = 0;
    // Of the chunk under way.
    std::uint32_t word0_ = 0;
    std::uint32_t length_ = 0;
};
