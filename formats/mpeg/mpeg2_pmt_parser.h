#pragma once

#include <cstdint>

#include "formats/mpeg/byte_gather.h"
#include "formats/mpeg/mpeg2_desc_parser.h"

namespace MPEG {

// Push parser for one program map section. Positions passed to the callbacks
// are offsets from the section's first byte, counted over all bytes fed since
// the last Restart(). Video, audio and registration descriptors of the
// program-info loop and of every ES-info loop are reported; other descriptors
// are parsed and dropped.
class Mpeg2PMTParser : public Mpeg2DescParser {
public:
    Mpeg2PMTParser() = default;

    // Bytes after the section's CRC are ignored until the next Restart().
    void Feed(const uint8_t* data, int32_t length);
    // Begins a new section.
    void Restart();

protected:
    virtual void OnSection(int32_t position, uint8_t table_id, uint16_t section_length,
                           uint16_t program_number, uint8_t version_number,
                           uint8_t current_next_indicator, uint8_t section_number,
                           uint8_t last_section_number, uint16_t PCR_PID,
                           uint16_t program_info_length) {}
    virtual void OnStream(int32_t position, uint8_t stream_type, uint16_t elementary_PID,
                          uint16_t ES_info_length) {}
    virtual void OnStreamVideoDescriptor(int32_t position, uint8_t multiple_frame_rate_flag,
                                         uint8_t frame_rate_code, uint8_t MPEG_1_only_flag,
                                         uint8_t constrained_parameter_flag,
                                         uint8_t still_picture_flag,
                                         uint8_t profile_and_level_indication,
                                         uint8_t chroma_format, uint8_t frame_rate_extension_flag) {
    }
    virtual void OnStreamAudioDescriptor(int32_t position, uint8_t free_format_flag, uint8_t ID,
                                         uint8_t layer, uint8_t variable_rate_audio_indicator) {}
    virtual void OnStreamRegistrationDescriptor(int32_t position, uint32_t format_identifier,
                                                int32_t info_length, const uint8_t* info_bytes) {}
    virtual void OnCRC(int32_t position, uint32_t CRC_32) {}

    void OnVideoStreamDescriptor(int32_t position, uint8_t multiple_frame_rate_flag,
                                 uint8_t frame_rate_code, uint8_t MPEG_1_only_flag,
                                 uint8_t constrained_parameter_flag, uint8_t still_picture_flag,
                                 uint8_t profile_and_level_indication, uint8_t chroma_format,
                                 uint8_t frame_rate_extension_flag) override;
    void OnAudioStreamDescriptor(int32_t position, uint8_t free_format_flag, uint8_t ID,
                                 uint8_t layer, uint8_t variable_rate_audio_indicator) override;
    void OnRegistrationDescriptor(int32_t position, uint32_t format_identifier, int32_t info_length,
                                  const uint8_t* info_bytes) override;

private:
    enum State : uint8_t { kStart, kHeader, kProgramInfo, kStream, kESInfo, kCRC, kDone };

    bool Step(int32_t base, const uint8_t* data, int32_t length, int32_t& pos);
    void NextStream(int32_t at);
    void BeginLoop(int32_t at);

    State state_ = kStart;
    int32_t remaining_ = 0;        // section bytes still to come
    int32_t programInfoLeft_ = 0;  // program-info bytes still to come
    int32_t esInfoLeft_ = 0;       // ES-info bytes of the current stream still to come
    int32_t loopStart_ = 0;        // section offset of the current descriptor loop
    int32_t consumed_ = 0;
    detail::ByteGather<12> gather_;
};

}  // namespace MPEG
