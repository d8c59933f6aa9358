#pragma once
// The two encapsulations in which a media server streams a data point over
// its data connection: SBP (records with a 12-byte little-endian header, the
// shared parser of formats/sbp) and AMS (records with an 8-byte header and a
// big-endian length), which only the playback socket reads. Both are push
// parsers: chunks of any size go in, events come out, payload is reported in
// place (pointers into the chunk being parsed), never copied.

#include <cstdint>

#include "formats/sbp/base_stream_parser.h"
#include "formats/sbp/sbp_stream_parser.h"

namespace QX {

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
