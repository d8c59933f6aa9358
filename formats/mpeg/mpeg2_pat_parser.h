#pragma once

#include <cstdint>

#include "formats/mpeg/byte_gather.h"

namespace MPEG {

// Push parser for one program association section. Positions passed to the
// callbacks are offsets from the section's first byte (table_id), counted over
// all bytes fed since the last Restart().
class Mpeg2PATParser {
public:
    Mpeg2PATParser() = default;
    virtual ~Mpeg2PATParser() = default;
    Mpeg2PATParser(const Mpeg2PATParser&) = delete;
    Mpeg2PATParser& operator=(const Mpeg2PATParser&) = delete;

    // Bytes after the section's CRC are ignored until the next Restart().
    void Feed(const uint8_t* data, int32_t length);
    // Begins a new section.
    void Restart();

protected:
    virtual void OnSection(int32_t position, uint8_t table_id, uint16_t section_length,
                           uint16_t transport_stream_id, uint8_t version_number,
                           uint8_t current_next_indicator, uint8_t section_number,
                           uint8_t last_section_number) {}
    virtual void OnProgram(int32_t position, uint16_t program_number, uint16_t PID) {}
    virtual void OnCRC(int32_t position, uint32_t CRC_32) {}

private:
    enum State : uint8_t { kStart, kHeader, kProgram, kCRC, kDone };

    bool Step(int32_t base, int32_t length, int32_t& pos);

    State state_ = kStart;
    int32_t remaining_ = 0;  // section bytes still to come
    int32_t consumed_ = 0;
    detail::ByteGather<8> gather_;
};

}  // namespace MPEG
