#pragma once

#include <cstdint>

#include "formats/sbp/base_stream_parser.h"
#include "formats/sbp/sbp_record.h"

// Push parser of the SBP encapsulation in which the media server streams a
// file to a reading data connection: little-endian records of
//   stream identifier (uint32, not interpreted), type (uint32), length
//   (uint32, the whole record with these 12 bytes, before padding), then:
//   type 1 or 4: length - 12 payload bytes, padded to a multiple of 4;
//   type 2: a 24-byte event (code, uint32, uint64, uint64), length 36, no padding;
//   type 3: a 16-byte sub-header (extended length, three uint32), extended
//           length - 16 bytes of extended payload, padded as length says.
// Every reader of a media-server data connection derives from it and overrides
// the events it needs. Chunks of any size are accepted; payload is reported in
// place (pointers into the chunk being parsed, valid during the call), only the
// fixed-size parts are gathered. Malformed records are reported through
// OnStreamError and parsing goes on; resynchronising is the owner's business.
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
    static constexpr std::uint32_t kHeaderSize = SBPRecordHeader::kSize;
    static constexpr std::uint32_t kEventSize = 24;
    static constexpr std::uint32_t kSubHeaderSize = 16;
    // The event code that ends a stream.
    static constexpr std::uint32_t kEventEndOfStream = 4;

    SBPStreamParser() { ResetSBP(); }

    // Consumes the whole chunk. Between chunks the parser rests at a record
    // boundary whenever the chunk ended with a record (padding included).
    void Parse(const void* chunk, std::uint64_t length);
    // Back to the start: a header is wanted, nothing gathered, no skip.
    void ResetSBP();
    State CurrentState() const { return state_; }

protected:
    // position: a byte offset within the chunk being parsed. OnRecord: just
    // after the header. OnEvent, OnExtendedHeader: where their body began,
    // negative when it began in an earlier chunk. Payload pieces: where the
    // piece lies in the chunk. OnStreamError: where the fault was noticed.
    // Types 1 to 4 only; a type 1 or 4 record shorter than its header is an error.
    virtual void OnRecord(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                          std::uint32_t /*type*/, std::uint32_t /*length*/) {}
    // The pieces of one record add up to its length - 12; an empty payload is
    // reported once, with a count of 0, right after OnRecord.
    virtual void OnRecordData(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                              const std::uint8_t* /*bytes*/, std::uint64_t /*count*/) {}
    virtual void OnEvent(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                         std::uint32_t /*code*/, std::uint32_t /*value*/, std::uint64_t /*first*/,
                         std::uint64_t /*second*/) {}
    virtual void OnExtendedHeader(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                                  std::uint32_t /*extendedLength*/, std::uint32_t /*a*/,
                                  std::uint32_t /*b*/, std::uint32_t /*c*/) {}
    // As OnRecordData, for the extended payload (extended length - 16 bytes).
    virtual void OnExtendedData(std::int64_t /*position*/, std::uint32_t /*streamId*/,
                                const std::uint8_t* /*bytes*/, std::uint64_t /*count*/) {}
    virtual void OnStreamError(std::int64_t /*position*/) {}

    // An event may ask for that many bytes to be dropped before parsing goes on.
    void SetSkip(std::uint64_t bytes) { skip_ = bytes; }

private:
    void WantHeader() {
        state_ = kHeader;
        Want(header_, kHeaderSize);
    }
    // Acts on a gathered header, event body or sub-header; end is the
    // position just past it.
    void OnGathered(std::int64_t end);
    void OnHeader(std::int64_t end);
    void OnSubHeader(std::int64_t end);
    // Reports the payload piece of the chunk; true when the payload is done.
    bool Deliver(const std::uint8_t* chunk, std::uint64_t length, std::uint64_t* offset);
    // Drops padding or skipped bytes; true when none are left to drop.
    static bool Drop(std::uint64_t* left, std::uint64_t length, std::uint64_t* offset);

    State state_ = kHeader;
    std::uint8_t header_[kHeaderSize] = {};
    std::uint8_t event_[kEventSize] = {};
    std::uint8_t subHeader_[kSubHeaderSize] = {};
    SBPRecordHeader record_;
    std::uint64_t payloadLeft_ = 0;
    std::uint64_t paddingLeft_ = 0;
    std::uint64_t skip_ = 0;
};
