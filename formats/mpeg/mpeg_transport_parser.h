#pragma once

#include <cstdint>
#include <vector>

#include "formats/mpeg/byte_gather.h"
#include "formats/mpeg/mpeg2_cat_parser.h"
#include "formats/mpeg/mpeg2_pat_parser.h"
#include "formats/mpeg/mpeg2_pmt_parser.h"

namespace MPEG {

// What a PID carries, as learnt from the PAT, CAT and PMT.
enum class PidKind : uint8_t {
    Network = 0,
    PAT = 1,
    ProgramMap = 2,
    CAT = 3,
    EMM = 4,
    ElementaryStream = 5,
    Null = 6,
    Unknown = 7,
};

struct PidEntry {
    uint16_t PID = 0;
    uint16_t program_number = 0;
    PidKind kind = PidKind::Unknown;
    uint8_t stream_type = 0;
};

// Push parser for an MPEG-2 transport stream of 188-byte packets, or of
// 192-byte packets with a 4-byte prefix (recognised from the first byte after
// Reset()). Payload reaches the callbacks as pointers into the caller's
// buffer; every position is a byte offset in the buffer of the current Feed()
// call, negative when the item began in an earlier call. The section parsers
// it derives from build its PID map; owners derive from it and override the
// On... callbacks they need.
class MpegTransportParser : public Mpeg2PATParser, public Mpeg2CATParser, public Mpeg2PMTParser {
public:
    static constexpr uint16_t kNullPid = 0x1FFF;

    MpegTransportParser() = default;

    // Back to the first byte of a stream: packet size found again, continuity
    // history forgotten, section parsers restarted. The PID map is kept.
    void Reset();
    void Feed(const uint8_t* data, int32_t length);

    // The learnt PIDs in ascending order (PAT, CAT and null PIDs are fixed and not listed).
    const std::vector<PidEntry>& PidMap() const { return pidMap_; }
    PidKind KindOf(uint16_t pid) const;
    // True once the first byte after Reset() showed 4-byte packet prefixes.
    bool PrefixMode() const { return prefix_; }

protected:
    virtual void OnPacket(int32_t position, uint16_t PID, uint8_t continuity_counter,
                          uint8_t transport_scrambling_control, uint8_t adaptation_field_control,
                          uint8_t transport_error_indicator, uint8_t payload_unit_start_indicator,
                          uint8_t transport_priority) {}
    virtual void OnElementaryPayload(int32_t position, uint16_t PID, const uint8_t* bytes,
                                     int32_t length) {}
    virtual void OnNetworkPayload(int32_t position, uint16_t PID, const uint8_t* bytes,
                                  int32_t length) {}
    virtual void OnEMMPayload(int32_t position, uint16_t PID, const uint8_t* bytes,
                              int32_t length) {}
    virtual void OnPATSection(int32_t position, uint8_t table_id, uint16_t section_length,
                              uint16_t transport_stream_id, uint8_t version_number,
                              uint8_t current_next_indicator, uint8_t section_number,
                              uint8_t last_section_number) {}
    virtual void OnPATProgram(int32_t position, uint16_t program_number, uint16_t PID) {}
    virtual void OnPATCRC(int32_t position, uint32_t CRC_32) {}
    virtual void OnPMTSection(int32_t position, uint8_t table_id, uint16_t section_length,
                              uint16_t program_number, uint8_t version_number,
                              uint8_t current_next_indicator, uint8_t section_number,
                              uint8_t last_section_number, uint16_t PCR_PID,
                              uint16_t program_info_length) {}
    virtual void OnPMTStream(int32_t position, uint16_t program_number, uint8_t stream_type,
                             uint16_t elementary_PID, uint16_t ES_info_length) {}
    virtual void OnPMTVideoDescriptor(int32_t position, uint8_t multiple_frame_rate_flag,
                                      uint8_t frame_rate_code, uint8_t MPEG_1_only_flag,
                                      uint8_t constrained_parameter_flag,
                                      uint8_t still_picture_flag,
                                      uint8_t profile_and_level_indication, uint8_t chroma_format,
                                      uint8_t frame_rate_extension_flag) {}
    virtual void OnPMTAudioDescriptor(int32_t position, uint8_t free_format_flag, uint8_t ID,
                                      uint8_t layer, uint8_t variable_rate_audio_indicator) {}
    virtual void OnPMTRegistrationDescriptor(int32_t position, uint32_t format_identifier,
                                             int32_t info_length, const uint8_t* info_bytes) {}
    virtual void OnPMTCRC(int32_t position, uint32_t CRC_32) {}
    virtual void OnAdaptationField(int32_t position, uint8_t flags) {}
    virtual void OnSpliceCountdown(int32_t position, uint8_t splice_countdown) {}
    virtual void OnPCR(int32_t position, uint64_t program_clock_reference_base,
                       uint16_t program_clock_reference_extension) {}
    virtual void OnPrivateData(int32_t position, const uint8_t* bytes, int32_t length) {}
    virtual void OnOPCR(int32_t position, uint64_t original_program_clock_reference_base,
                        uint16_t original_program_clock_reference_extension) {}
    virtual void OnCATSection(int32_t position, uint8_t table_id, uint16_t section_length,
                              uint8_t version_number, uint8_t current_next_indicator,
                              uint8_t section_number, uint8_t last_section_number) {}
    virtual void OnCATEntry(int32_t position, uint16_t CA_system_ID, uint16_t CA_PID) {}
    virtual void OnCATCRC(int32_t position, uint32_t CRC_32) {}
    virtual void OnContinuityError(int32_t position, uint16_t PID, const uint8_t* header) {}

    // The section parsers' callbacks, implemented here to build the PID map.
    void OnSection(int32_t position, uint8_t table_id, uint16_t section_length,
                   uint16_t transport_stream_id, uint8_t version_number,
                   uint8_t current_next_indicator, uint8_t section_number,
                   uint8_t last_section_number) final;
    void OnProgram(int32_t position, uint16_t program_number, uint16_t PID) final;
    void OnSection(int32_t position, uint8_t table_id, uint16_t section_length,
                   uint8_t version_number, uint8_t current_next_indicator, uint8_t section_number,
                   uint8_t last_section_number) final;
    void OnCAEntry(int32_t position, uint16_t CA_system_ID, uint16_t CA_PID) final;
    void OnSection(int32_t position, uint8_t table_id, uint16_t section_length,
                   uint16_t program_number, uint8_t version_number, uint8_t current_next_indicator,
                   uint8_t section_number, uint8_t last_section_number, uint16_t PCR_PID,
                   uint16_t program_info_length) final;
    void OnStream(int32_t position, uint8_t stream_type, uint16_t elementary_PID,
                  uint16_t ES_info_length) final;
    void OnStreamVideoDescriptor(int32_t position, uint8_t multiple_frame_rate_flag,
                                 uint8_t frame_rate_code, uint8_t MPEG_1_only_flag,
                                 uint8_t constrained_parameter_flag, uint8_t still_picture_flag,
                                 uint8_t profile_and_level_indication, uint8_t chroma_format,
                                 uint8_t frame_rate_extension_flag) final;
    void OnStreamAudioDescriptor(int32_t position, uint8_t free_format_flag, uint8_t ID,
                                 uint8_t layer, uint8_t variable_rate_audio_indicator) final;
    void OnStreamRegistrationDescriptor(int32_t position, uint32_t format_identifier,
                                        int32_t info_length, const uint8_t* info_bytes) final;
    // The three section parsers share this signature; the kind of the PID
    // being fed tells which table's CRC it is.
    void OnCRC(int32_t position, uint32_t CRC_32) final;

private:
    enum State : uint8_t {
        kFirstByte,
        kPrefix,
        kSync,
        kResync,
        kHeader,
        kAdaptationLength,
        kAdaptationFlags,
        kAdaptationFields,
        kClockReference,
        kPrivateLength,
        kPrivateData,
        kStuffing,
        kPayload,
        kPointerField,
        kSection,
    };

    bool Step(const uint8_t* data, int32_t length, int32_t& pos);
    void NextPacket();
    void AfterAdaptationField();
    void FeedSection(const uint8_t* data, int32_t length);
    void SetEntry(uint16_t pid, PidKind kind, uint16_t program_number, uint8_t stream_type);

    State state_ = kFirstByte;
    bool prefix_ = false;
    detail::ByteGather<8> gather_;
    int32_t skip_ = 0;

    // Current packet.
    uint16_t pid_ = 0;
    uint8_t adaptationFieldControl_ = 0;
    bool unitStart_ = false;
    int32_t body_ = 0;  // of the 184 body bytes, those still to come
    PidKind kind_ = PidKind::Unknown;
    int32_t syncPos_ = 0;

    // Adaptation field.
    int32_t adaptationLeft_ = 0;
    uint8_t adaptationFlags_ = 0;  // optional fields not yet handled
    bool originalClock_ = false;
    int32_t privateLeft_ = 0;

    // Bit 4: PID seen; bits 0-3: its last continuity_counter.
    uint8_t continuity_[8192] = {};

    int32_t sectionPos_ = 0;
    uint8_t patCurrent_ = 0;
    uint8_t catCurrent_ = 0;
    uint8_t pmtCurrent_ = 0;
    uint16_t pmtProgram_ = 0;

    std::vector<PidEntry> pidMap_;
};

}  // namespace MPEG
