#pragma once

#include <cstdint>
#include <vector>

namespace SMPTE {

// Reads SMPTE 291 ancillary packets byte by byte: DID, SDID (only when the
// DID's top bit is clear), data count, then that many data bytes. No
// checksum byte is read. A packet may be split over any number of calls.
class SMPTE291Parser {
public:
    virtual ~SMPTE291Parser() = default;
    virtual void OnPacket(std::uint64_t, std::uint8_t, std::uint8_t, int, std::uint8_t) {}
    virtual void OnPacketData(std::uint64_t, const std::uint8_t*, std::uint32_t) {}

    void ParsePackets(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length);
    void ResetPackets() { state291_ = kDid; }

private:
    enum State291 { kDid, kSdid, kCount, kData };
    State291 state291_ = kDid;
    std::uint8_t did_ = 0, sdid_ = 0;
    std::uint32_t remaining_ = 0;
};

}  // namespace SMPTE

namespace MXF {

// Listeners of the ST 436 parser; offsets are into the buffer of the
// current Parse call.
class SMPTE436Callbacks {
public:
    virtual ~SMPTE436Callbacks() = default;
    virtual void OnElement(std::uint64_t, std::uint16_t) {}
    virtual void OnLine(std::uint64_t, std::uint16_t, std::uint8_t, std::uint8_t, std::uint16_t,
                        std::uint32_t, std::uint32_t) {}
    virtual void OnCaptionData(std::uint64_t, std::uint8_t, std::uint8_t, const std::uint8_t*,
                               std::uint32_t) {}
    virtual void OnCaptionEnd(std::uint64_t, std::uint8_t, std::uint8_t) {}
    virtual void OnPayload(std::uint64_t, const std::uint8_t*, std::uint32_t) {}
    virtual void OnPayloadEnd(std::uint64_t) {}
    virtual void OnLineArray(std::uint16_t, std::uint8_t, std::uint8_t, std::uint16_t,
                             std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>&) {}
    virtual void OnReserved() {}
};

// Push parser of ST 436 VBI/ANC element data (big-endian): a line count,
// then per line a 6-byte line header, an 8-byte array header and the
// array. Every read stays inside the array the header announces and inside
// the bytes given; the next line always starts right after the array.
class SMPTE436Parser {
public:
    // The most a line array may hold in collecting mode; larger arrays are
    // skipped without notification.
    static constexpr std::uint64_t kMaxCollected = 1u << 20;

    // Mode 0 notifies per packet, mode 1 collects each line's array.
    void Reset(int mode);
    void Parse(const std::uint8_t* data, std::uint32_t length);
    void AddListener(SMPTE436Callbacks* listener) { listeners_.push_back(listener); }

private:
    enum State {
        kLineCount,
        kLineHeader,
        kArrayHeader,
        kPacketHeader,
        kCaption,
        kPayload,
        kSkip,
        kCollect
    };
    // Gathers a fixed-size header; true once `size` bytes are in.
    bool Gather(const std::uint8_t*& data, std::uint32_t& length, std::uint64_t& offset,
                std::uint32_t size);
    void StartArray(std::uint64_t offset);
    void EndLine();
    template <typename F>
    void Notify(F&& f) {
        for (SMPTE436Callbacks* listener : listeners_) f(*listener);
    }

    std::vector<SMPTE436Callbacks*> listeners_;
    int mode_ = 0;
    State state_ = kLineCount;
    std::uint8_t header_[8] = {};
    std::uint32_t gathered_ = 0;
    std::uint16_t linesLeft_ = 0;
    std::uint16_t line_ = 0;
    std::uint8_t wrapping_ = 0, coding_ = 0;
    std::uint16_t samples_ = 0;
    std::uint32_t arrayCount_ = 0, elementSize_ = 0;
    std::uint64_t arrayLeft_ = 0;    // bytes of the array not yet consumed
    std::uint64_t captionLeft_ = 0;  // caption bytes still to hand out
    std::uint8_t did_ = 0, sdid_ = 0;
    std::vector<std::uint8_t> collected_;
};

}  // namespace MXF
