#pragma once

#include <cstdint>
#include <vector>

#include "formats/mpeg/byte_gather.h"

namespace MPEG {

// Push parser for a loop of MPEG-2 systems descriptors (tag, length, body).
// Bytes may arrive in pieces of any size. Positions passed to the callbacks
// are offsets of the descriptor's tag byte from the start of the loop, that
// is, counted over all bytes fed since the last Restart().
class Mpeg2DescParser {
public:
    Mpeg2DescParser() = default;
    virtual ~Mpeg2DescParser() = default;
    Mpeg2DescParser(const Mpeg2DescParser&) = delete;
    Mpeg2DescParser& operator=(const Mpeg2DescParser&) = delete;

    void Feed(const uint8_t* data, int32_t length);
    // Starts a new descriptor loop.
    void Restart();

protected:
    virtual void OnVideoStreamDescriptor(int32_t position, uint8_t multiple_frame_rate_flag,
                                         uint8_t frame_rate_code, uint8_t MPEG_1_only_flag,
                                         uint8_t constrained_parameter_flag,
                                         uint8_t still_picture_flag,
                                         uint8_t profile_and_level_indication,
                                         uint8_t chroma_format, uint8_t frame_rate_extension_flag) {
    }
    virtual void OnAudioStreamDescriptor(int32_t position, uint8_t free_format_flag, uint8_t ID,
                                         uint8_t layer, uint8_t variable_rate_audio_indicator) {}
    virtual void OnCADescriptor(int32_t position, uint16_t CA_system_ID, uint16_t CA_PID) {}
    virtual void OnMaximumBitrateDescriptor(int32_t position, uint32_t maximum_bitrate) {}
    virtual void OnRegistrationDescriptor(int32_t position, uint32_t format_identifier,
                                          int32_t info_length, const uint8_t* info_bytes) {}
    virtual void OnDescriptor(int32_t position, uint8_t tag, const uint8_t* body_bytes,
                              int32_t length) {}

private:
    enum State : uint8_t {
        kTag,
        kLength,
        kVideo,
        kVideoExtra,
        kAudio,
        kCA,
        kSkip,
        kMaximumBitrate,
        kOther,
        kRegistration,
        kRegistrationDone,
    };

    bool Step(const uint8_t* data, int32_t length, int32_t& pos);
    void SkipRest(int32_t read);

    State state_ = kTag;
    uint8_t tag_ = 0;
    int32_t remaining_ = 0;  // body bytes of the current descriptor still to come
    uint8_t videoFlags_ = 0;
    int32_t descriptorPos_ = 0;
    int32_t consumed_ = 0;  // bytes fed since Restart()
    detail::ByteGather<256> gather_;
    // Registration descriptors: grows to the largest body seen, never shrinks.
    std::vector<uint8_t> registration_;
    int32_t registrationWant_ = 0;
    int32_t registrationHave_ = 0;
};

}  // namespace MPEG
