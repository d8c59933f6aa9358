#pragma once

#include <cstdint>

namespace MPEG {

// Push parser for a stream of ADTS frames (AAC audio data transport stream).
// Headers are decoded as they complete; each frame's payload is handed out in
// pieces as the input arrives, as pointers into the caller's buffer. Every
// position is a byte offset from the start of the data of the current Feed()
// call (negative when the item began in an earlier call).
class MPEG4ADTSParser {
public:
    MPEG4ADTSParser() = default;
    virtual ~MPEG4ADTSParser() = default;
    MPEG4ADTSParser(const MPEG4ADTSParser&) = delete;
    MPEG4ADTSParser& operator=(const MPEG4ADTSParser&) = delete;

    // Returns 0.
    int Feed(const uint8_t* data, int32_t length);
    // Back to the state after construction: seeking a sync, enable value 2,
    // stop switch off, nothing collected.
    void Reset();

    // While the enable value is 0 or less, Feed() ignores all input.
    void SetEnable(int32_t value) { enable_ = value; }
    int32_t Enable() const { return enable_; }
    // With the switch on, the first loss of sync stops the parser for good.
    void SetStopOnSyncLoss(bool on) { stopOnSyncLoss_ = on; }

    // Sampling frequency in Hz of a sampling_frequency_index; 0 for 12 to 15.
    static uint32_t SamplingFrequency(uint8_t index);

protected:
    virtual void OnAdtsHeader(int32_t position, uint8_t ID, uint8_t layer, uint8_t crc_present,
                              uint8_t profile_ObjectType, uint32_t sampling_frequency,
                              uint8_t private_bit, uint8_t channel_configuration,
                              uint8_t original_copy, uint8_t home,
                              uint8_t copyright_identification_bit,
                              uint8_t copyright_identification_start) {}
    virtual void OnAdtsFrame(int32_t position, uint16_t aac_frame_length, uint16_t header_length,
                             uint16_t adts_buffer_fullness,
                             uint8_t number_of_raw_data_blocks_in_frame) {}
    virtual void OnAdtsPayload(int32_t position, const uint8_t* bytes, int32_t length) {}
    virtual void OnAdtsFrameEnd(int32_t position, uint16_t aac_frame_length) {}
    virtual void OnAdtsSyncLost(int32_t position) {}

private:
    enum State : uint8_t {
        kSeek = 0,
        kSecondSync = 2,
        kFixedHeader = 3,
        kVariableHeader = 4,
        kPayload = 5,
        kStopped = 6,
    };

    bool Step(const uint8_t* data, int32_t length, int32_t& pos);
    void SyncLost(int32_t position);
    void Collect(int32_t count);

    int32_t enable_ = 2;
    State state_ = kSeek;
    uint8_t header_[9] = {};
    int32_t collectWant_ = 0;
    int32_t collectHave_ = 0;
    uint8_t* collectAt_ = header_;
    int32_t skip_ = 0;
    uint8_t lowNibble_ = 0;  // ID, layer and protection_absent
    uint16_t headerLength_ = 0;
    uint16_t frameLength_ = 0;
    int32_t payloadLeft_ = 0;
    int32_t syncPos_ = 0;
    bool syncLost_ = false;
    bool stopOnSyncLoss_ = false;
};

}  // namespace MPEG
