#pragma once
// The format of a transport-stream rendition, read from its first segment with
// parsers of the inspector's own: picture size, display size and frame rate of an
// H.264 stream, or sample rate and channels of an ADTS stream.

#include <cstdint>
#include <vector>

#include "formats/avc/access_unit_starts.h"
#include "formats/avc/avc_records.h"
#include "formats/avc/mpeg4_avc_parser.h"
#include "formats/mpeg/mpeg4_adts_parser.h"
#include "formats/mpeg/mpeg_pes_parser.h"
#include "formats/mpeg/mpeg_transport_parser.h"
#include "importer/hls/sound_channels.h"
#include "importer/hls/stream_manager.h"
#include "importer/net/segment_source.h"

namespace HLS {

class TS_StreamManager_Impl;

class TS_MediaStreamInspector_Impl : public MPEG::MpegTransportParser, public MPEG::MpegPESParser {
public:
    explicit TS_MediaStreamInspector_Impl(TS_StreamManager_Impl* manager);
    ~TS_MediaStreamInspector_Impl() override;

protected:
    // The first segment fed in 512-byte chunks while `more` holds; 0xB2E70006 when
    // there is none or its download failed.
    std::uint32_t FeedFirstSegment(bool (*more)(const TS_MediaStreamInspector_Impl&));
    // Every matching PMT entry replaces the selection: the last one listed wins.
    void Select(std::uint8_t stream_type, std::uint8_t wanted, std::uint16_t pid);

    void OnPacket(std::int32_t position, std::uint16_t PID, std::uint8_t continuity_counter,
                  std::uint8_t transport_scrambling_control, std::uint8_t adaptation_field_control,
                  std::uint8_t transport_error_indicator, std::uint8_t payload_unit_start_indicator,
                  std::uint8_t transport_priority) override;
    void OnElementaryPayload(std::int32_t position, std::uint16_t PID, const std::uint8_t* bytes,
                             std::int32_t length) override;
    // A header without a DTS decodes at its PTS.
    void OnPTS(std::int32_t position, std::uint64_t PTS) override {
        last_pts_ = last_dts_ = PTS;
        stamp_fresh_ = true;
    }
    void OnDTS(std::int32_t position, std::uint64_t DTS) override { last_dts_ = DTS; }

    TS_StreamManager_Impl* manager_;
    SegmentRef_Env segment_;
    std::int32_t selected_pid_ = -1;
    std::uint16_t packet_pid_ = 0;
    std::uint64_t last_pts_ = 0;
    std::uint64_t last_dts_ = 0;
    // A timestamp came since the last unit began: the next unit is stamped (a PES packet
    // of several access units stamps only its first).
    bool stamp_fresh_ = false;
};

class TS_VideoStreamInspector_Impl final : public IVideoStreamInspector,
                                           public TS_MediaStreamInspector_Impl,
                                           public MPEG::MPEG4AVCParser {
public:
    explicit TS_VideoStreamInspector_Impl(TS_StreamManager_Impl* manager)
        : TS_MediaStreamInspector_Impl(manager) {}

    void Inspect(std::uint32_t& result) override;
    std::uint32_t GetWidth() override { return width_; }
    std::uint32_t GetHeight() override { return height_; }
    std::uint32_t GetDisplayWidth() override { return display_width_; }
    std::uint32_t GetDisplayHeight() override { return display_height_; }
    std::uint64_t GetTimeScale() override { return rate_known_ ? numerator_ : 0; }
    bool GetPixelAspectX(std::uint32_t&) override { return false; }
    bool GetPixelAspectY(std::uint32_t&) override { return false; }
    bool GetFrameDuration(std::uint64_t& duration) override;
    std::uint32_t GetRotation() override { return 0; }
    std::uint32_t GetCroppedWidth() override { return cropped_width_; }
    std::uint32_t GetCroppedHeight() override { return cropped_height_; }
    bool CarriesSound() override { return sound_listed_; }

    // True when the PMT lists an H.264 stream; else the refusal of the first other
    // video stream it lists (0 for none).
    bool HasH264() const { return selected_pid_ != -1; }
    std::uint32_t OtherVideo() const { return other_video_; }
    // What each source of a rate gave (for a refusal without a usable one).
    RateFindings Findings() const;

    // The sizes an SPS and its VUI describe (display: cropped, then aspect-corrected).
    static void Sizes(const MPEG::AVCSequenceParameters& sps, const MPEG::AVCVuiParameters* vui,
                      std::uint32_t& width, std::uint32_t& height, std::uint32_t& display_width,
                      std::uint32_t& display_height);
    // The supported rate the VUI's timing information gives, if any.
    static bool RateOfTiming(const MPEG::AVCVuiParameters& vui, std::uint64_t& numerator,
                             std::uint64_t& denominator);
    // The rate a PTS step between two frames (90 kHz) or a mean frame duration
    // (microseconds) stands for; false for any other.
    static bool RateOfPtsStep(std::int64_t step, std::uint64_t& numerator,
                              std::uint64_t& denominator);
    static bool RateOfMeanDuration(std::int64_t micros, std::uint64_t& numerator,
                                   std::uint64_t& denominator);

private:
    bool NeedsData() const;
    bool RateSettled() const;

    void OnPMTStream(std::int32_t position, std::uint16_t program_number, std::uint8_t stream_type,
                     std::uint16_t elementary_PID, std::uint16_t ES_info_length) override;
    void OnPayload(std::int32_t position, const std::uint8_t* bytes, std::int32_t length) override;
    void OnNalUnit(std::int32_t position, std::uint8_t nal_ref_idc,
                   std::uint8_t nal_unit_type) override;
    void OnSliceHeader(std::int32_t position, const MPEG::AVCSliceHeader& slice) override;
    // A picture's access unit begins.
    void UnitBegins();
    void OnSequenceParameters(std::int32_t position,
                              const MPEG::AVCSequenceParameters& sps) override;
    void OnVuiParameters(const MPEG::AVCVuiParameters& vui) override;

    std::uint64_t numerator_ = 0;
    std::uint64_t denominator_ = 0;
    bool rate_known_ = false;
    bool rate_declared_ = false;
    // The rate the timestamps give, used when neither the playlist nor the VUI gives one.
    std::uint64_t stamp_numerator_ = 0;
    std::uint64_t stamp_denominator_ = 0;
    bool stamp_rate_known_ = false;
    // The decode-time span (90 kHz) over the frames between the first and last picture.
    std::uint64_t stamp_units_ = 0;
    std::uint64_t stamp_count_ = 0;
    bool rate_given_up_ = false;
    std::uint32_t other_video_ = 0;
    bool sound_listed_ = false;
    std::uint64_t starts_ = 0;
    MPEG::AccessUnitStarts unit_starts_;
    std::uint64_t first_pts_ = 0;
    // The last stamped unit after the first: its decode timestamp and its number (0 none).
    std::uint64_t last_stamped_dts_ = 0;
    std::uint64_t last_stamped_unit_ = 0;
    MPEG::AVCSequenceParameters sps_{};
    MPEG::AVCVuiParameters vui_{};
    bool sps_received_ = false;
    bool vui_received_ = false;
    bool vui_given_up_ = false;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t display_width_ = 0;
    std::uint32_t display_height_ = 0;
    std::uint32_t cropped_width_ = 0;
    std::uint32_t cropped_height_ = 0;
};

class TS_AudioStreamInspector_Impl final : public IAudioStreamInspector,
                                           public TS_MediaStreamInspector_Impl,
                                           public MPEG::MPEG4ADTSParser {
public:
    explicit TS_AudioStreamInspector_Impl(TS_StreamManager_Impl* manager)
        : TS_MediaStreamInspector_Impl(manager) {}

    void Inspect(std::uint32_t& result) override;
    std::uint64_t GetTimeScale() override { return sample_rate_; }
    bool GetFrameDuration(std::uint64_t& duration) override {
        duration = frame_duration_;
        return seen_;
    }
    std::uint32_t GetChannels() override { return channels_; }
    std::uint32_t GetSampleRate() override { return static_cast<std::uint32_t>(sample_rate_); }
    std::uint32_t GetBitsPerSample() override { return bits_per_sample_; }
    bool IsADTS() override { return true; }

private:
    void OnPMTStream(std::int32_t position, std::uint16_t program_number, std::uint8_t stream_type,
                     std::uint16_t elementary_PID, std::uint16_t ES_info_length) override;
    void OnPayload(std::int32_t position, const std::uint8_t* bytes, std::int32_t length) override;
    void OnAdtsHeader(std::int32_t position, std::uint8_t ID, std::uint8_t layer,
                      std::uint8_t crc_present, std::uint8_t profile_ObjectType,
                      std::uint32_t sampling_frequency, std::uint8_t private_bit,
                      std::uint8_t channel_configuration, std::uint8_t original_copy,
                      std::uint8_t home, std::uint8_t copyright_identification_bit,
                      std::uint8_t copyright_identification_start) override;
    void OnAdtsPayload(std::int32_t position, const std::uint8_t* bytes,
                       std::int32_t length) override;
    void OnAdtsFrameEnd(std::int32_t position, std::uint16_t aac_frame_length) override;
    bool NeedsFrames() const { return frames_.size() < kChannelProbeFrames; }

    bool seen_ = false;
    // The first frames, each behind a header without CRC, for the channel decision; the
    // configuration bytes that header is built from; the frame being collected.
    std::vector<std::vector<std::uint8_t>> frames_;
    std::uint8_t config_[2] = {};
    std::vector<std::uint8_t> payload_;
    bool collecting_ = false;
    std::uint64_t sample_rate_ = 0;
    std::uint64_t frame_duration_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t bits_per_sample_ = 0;
};

}  // namespace HLS
