#pragma once
// The two encapsulations in which a media server streams a data point over
// its data connection: SBP (records with a 12-byte little-endian header) and
// AMS (records with an 8-byte header and a big-endian length). Both are push
// parsers: chunks of any size go in, events come out, payload is reported in
// place (pointers into the chunk being parsed), never copied.

#include <cstdint>

#include "framework/transport/sbp_record.h"

namespace QX {

// Gathers the fixed-size headers of a record format across chunks.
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

// SBP: types 1 and 4 carry data, 2 an event of 24 bytes, 3 a 16-byte
// sub-header and extended data. Positions are byte offsets within the chunk
// being parsed, negative when the reported part began in an earlier chunk.
class SBPStreamParser : public BaseStreamParser {
public:
    enum State : std::int32_t {
        kHeader = 0,
        kData = 1,
        kEvent = 2,
        kSubHeader = 3,
        kExtendedData = 4,
        kPadding = 5,
    };
    static constexpr std::uint32_t kEventSize = 24;
    static constexpr std::uint32_t kSubHeaderSize = 16;

    SBPStreamParser() { ResetSBP(); }

    void Parse(const std::uint8_t* chunk, std::uint64_t length);
    void ResetSBP();
    State CurrentState() const { return state_; }

protected:
    virtual void OnRecord(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                          std::uint32_t /*type*/, std::uint32_t /*length*/) {}
    virtual void OnRecordData(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                              const std::uint8_t* /*bytes*/, std::uint64_t /*count*/) {}
    virtual void OnEvent(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                         std::uint32_t /*code*/, std::uint32_t /*value*/, std::uint64_t /*first*/,
                         std::uint64_t /*second*/) {}
    virtual void OnExtendedHeader(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                                  std::uint32_t /*extendedLength*/, std::uint32_t /*a*/,
                                  std::uint32_t /*b*/, std::uint32_t /*c*/) {}
    virtual void OnExtendedData(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                                const std::uint8_t* /*bytes*/, std::uint64_t /*count*/) {}
    virtual void OnStreamError(std::int64_t /*position*/) {}

private:
    void WantHeader() {
        state_ = kHeader;
        Want(header_, SBPRecordHeader::kSize);
    }
    void OnHeader(std::int64_t end);
    void OnSubHeader(std::int64_t end);
    // Reports the payload piece of the chunk; true when the payload is done.
    bool Deliver(const std::uint8_t* chunk, std::uint64_t length, std::uint64_t* offset);

    State state_ = kHeader;
    std::uint8_t header_[SBPRecordHeader::kSize] = {};
    std::uint8_t event_[kEventSize] = {};
    std::uint8_t subHeader_[kSubHeaderSize] = {};
    SBPRecordHeader record_;
    std::uint64_t payloadLeft_ = 0;
    std::uint64_t paddingLeft_ = 0;
};

// AMS: an 8-byte header {type, three bytes not read, big-endian body length}
// and the body. Types 1 to 3 are known: the body of type 1 is data, the
// bodies of types 2 and 3 are stepped over. Any other type stops the parser
// for good, since the length of an unknown record cannot be trusted.
class AMSStreamParser : public BaseStreamParser {
public:
    enum State : std::int32_t { kHeader = 0, kBody = 1, kStopped = 2 };
    static constexpr std::uint32_t kHeaderSize = 8;

    AMSStreamParser() { ResetAMS(); }

    void Parse(const std::uint8_t* chunk, std::uint64_t length);
    void ResetAMS();
    State CurrentState() const { return state_; }
    std::uint32_t LastLength() const { return length_; }

protected:
    virtual void OnPayload(std::int64_t /*position*/, const std::uint8_t* /*bytes*/,
                           std::uint64_t /*count*/) {}
    virtual void OnStreamError(std::int64_t /*position*/) {}

private:
    State state_ = kHeader;
    std::uint8_t header_[kHeaderSize] = {};
    std::uint8_t type_ = 0;
    std::uint32_t length_ = 0;
    std::uint64_t bodyLeft_ = 0;
};

}  // namespace QX
