#pragma once

#include <cstdint>

#include "formats/mpeg/byte_gather.h"
#include "formats/mpeg/mpeg2_desc_parser.h"

namespace MPEG {

// Push parser for one conditional access section. Positions passed to the
// callbacks are offsets from the section's first byte, counted over all bytes
// fed since the last Restart(). Only CA descriptors are reported.
class Mpeg2CATParser : public Mpeg2DescParser {
public:
    Mpeg2CATParser() = default;

    // Bytes after the section's CRC are ignored until the next Restart().
    void Feed(const uint8_t* data, int32_t length);
    // Begins a new section.
    void Restart();

protected:
    virtual void OnSection(int32_t position, uint8_t table_id, uint16_t section_length,
                           uint8_t version_number, uint8_t current_next_indicator,
                           uint8_t section_number, uint8_t last_section_number) {}
    virtual void OnCAEntry(int32_t position, uint16_t CA_system_ID, uint16_t CA_PID) {}
    virtual void OnCRC(int32_t position, uint32_t CRC_32) {}

    void OnCADescriptor(int32_t position, uint16_t CA_system_ID, uint16_t CA_PID) override;

private:
    enum State : uint8_t { kStart, kHeader, kDescriptors, kCRC, kDone };

    bool Step(int32_t base, const uint8_t* data, int32_t length, int32_t& pos);

    State state_ = kStart;
    int32_t remaining_ = 0;  // section bytes still to come
    int32_t loopStart_ = 0;  // section offset of the descriptor loop
    int32_t consumed_ = 0;
    detail::ByteGather<8> gather_;
};

}  // namespace MPEG
