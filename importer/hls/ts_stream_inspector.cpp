#include "importer/hls/ts_stream_inspector.h"

#include <algorithm>
#include <utility>

#include "formats/mp4/aac_config.h"
#include "importer/hls/ts_stream_manager.h"

namespace HLS {

namespace {

constexpr std::int32_t kInspectChunk = 512;

// Sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr std::uint32_t kSampleAspect[16][2] = {
    {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},  {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1},
};
constexpr std::uint8_t kExtendedSar = 255;

struct RateEntry {
    std::int64_t key;
    std::uint64_t numerator, denominator;
};

template <std::size_t N>
bool LookUpRate(const RateEntry (&table)[N], std::int64_t key, std::uint64_t& numerator,
                std::uint64_t& denominator) {
    for (const RateEntry& entry : table) {
        if (entry.key == key) {
            numerator = entry.numerator;
            denominator = entry.denominator;
            return true;
        }
    }
    return false;
}

}  // namespace

// --- common ---

TS_MediaStreamInspector_Impl::TS_MediaStreamInspector_Impl(TS_StreamManager_Impl* manager)
    : manager_(manager) {
    manager_->AddRef();
}

TS_MediaStreamInspector_Impl::~TS_MediaStreamInspector_Impl() {
    segment_.Release();
    manager_->Release();
}

std::uint32_t TS_MediaStreamInspector_Impl::FeedFirstSegment(
    bool (*more)(const TS_MediaStreamInspector_Impl&)) {
    FirstSegmentPastGaps(manager_->SegmentSource(), segment_);
    // A failed download holds no bytes to read.
    if (!segment_ || segment_->state != kSegmentLoaded) return kUnsupportedMedia;
    MpegTransportParser::Reset();
    MpegPESParser::Restart();
    if (!segment_->data_buffer) return kStreamSuccess;
    const std::uint8_t* bytes = segment_->data_buffer->Data();
    const auto length = static_cast<std::int64_t>(segment_->data_buffer->Length());
    for (std::int64_t at = 0; at < length && more(*this); at += kInspectChunk) {
        MpegTransportParser::Feed(bytes + at, static_cast<std::int32_t>(std::min<std::int64_t>(
                                                  kInspectChunk, length - at)));
    }
    return kStreamSuccess;
}

void TS_MediaStreamInspector_Impl::Select(std::uint8_t stream_type, std::uint8_t wanted,
                                          std::uint16_t pid) {
    if (stream_type == wanted) selected_pid_ = pid;
}

void TS_MediaStreamInspector_Impl::OnPacket(std::int32_t, std::uint16_t PID, std::uint8_t,
                                            std::uint8_t, std::uint8_t, std::uint8_t,
                                            std::uint8_t payload_unit_start_indicator,
                                            std::uint8_t) {
    packet_pid_ = PID;
    // As in the manager: a packet start ends an unbounded PES packet.
    if (payload_unit_start_indicator != 0 && PID == selected_pid_) MpegPESParser::Restart();
}

void TS_MediaStreamInspector_Impl::OnElementaryPayload(std::int32_t, std::uint16_t PID,
                                                       const std::uint8_t* bytes,
                                                       std::int32_t length) {
    if (PID == selected_pid_) MpegPESParser::Feed(bytes, length);
}

// --- video ---

void TS_VideoStreamInspector_Impl::Inspect(std::uint32_t& result) {
    FrameGrid declared;
    rate_declared_ = FrameGridOfSession(&manager_->Session(), declared);
    MPEG4AVCParser::Reset(0, 0);
    unit_starts_.Reset();
    result = FeedFirstSegment([](const TS_MediaStreamInspector_Impl& self) {
        return static_cast<const TS_VideoStreamInspector_Impl&>(self).NeedsData();
    });
    if (result != kStreamSuccess) return;
    // The stream's own timing information comes first: a playlist's FRAME-RATE is only
    // the highest rate, rounded, and a grid that is not the stream's puts pictures on
    // the wrong frames. Then the declared rate, then the decode timestamps.
    rate_known_ = vui_received_ && RateOfTiming(vui_, numerator_, denominator_);
    if (!rate_known_ && rate_declared_) {
        numerator_ = declared.numerator;
        denominator_ = declared.denominator;
        rate_known_ = true;
    }
    // The pictures' own timestamps: the frames between the first unit and the last stamped
    // one (units after it in its PES packet carry none), over the time their stamps span.
    if (!rate_known_ && !stamp_rate_known_ && last_stamped_unit_ > 0 &&
        last_stamped_dts_ > first_pts_) {
        stamp_units_ = last_stamped_dts_ - first_pts_;
        stamp_count_ = last_stamped_unit_;
        const auto micros = static_cast<std::int64_t>(stamp_units_ * 10000000ull / 90000ull /
                                                      stamp_count_ / 10ull);
        stamp_rate_known_ = RateOfMeanDuration(micros, stamp_numerator_, stamp_denominator_);
    }
    if (!rate_known_ && stamp_rate_known_) {
        numerator_ = stamp_numerator_;
        denominator_ = stamp_denominator_;
        rate_known_ = true;
    }
    if (sps_received_) {
        Sizes(sps_, vui_received_ ? &vui_ : nullptr, width_, height_, display_width_,
              display_height_);
        std::uint32_t w = 0, h = 0;
        Sizes(sps_, nullptr, w, h, cropped_width_, cropped_height_);
    }
}

bool TS_VideoStreamInspector_Impl::GetFrameDuration(std::uint64_t& duration) {
    duration = rate_known_ ? denominator_ : 0;
    return rate_known_;
}

RateFindings TS_VideoStreamInspector_Impl::Findings() const {
    RateFindings found;
    found.clock = 90000;
    found.timing = vui_received_ && vui_.timing_info_present_flag && vui_.num_units_in_tick != 0 &&
                   vui_.time_scale != 0;
    found.timing_numerator = found.timing ? vui_.time_scale : 0;
    found.timing_denominator = found.timing ? 2ull * vui_.num_units_in_tick : 0;
    const SessionManager_Impl& session = manager_->Session();
    found.declared = session.Variant() ? session.Variant()->frame_rate : 0.0;
    found.units = stamp_units_;
    found.count = stamp_count_;
    return found;
}

bool TS_VideoStreamInspector_Impl::RateSettled() const {
    std::uint64_t n = 0, d = 0;
    if (vui_received_ && RateOfTiming(vui_, n, d)) return true;
    // Without timing in the VUI (or once the VUI is given up) the declared rate holds.
    const bool vui_settled = vui_received_ || vui_given_up_;
    return (vui_settled && rate_declared_) || stamp_rate_known_;
}

bool TS_VideoStreamInspector_Impl::NeedsData() const {
    // A PMT without H.264 has nothing more to give.
    if (other_video_ != 0 && selected_pid_ == -1) return false;
    return !RateSettled() || !sps_received_ || (!vui_received_ && !vui_given_up_);
}

bool TS_VideoStreamInspector_Impl::RateOfTiming(const MPEG::AVCVuiParameters& vui,
                                                std::uint64_t& numerator,
                                                std::uint64_t& denominator) {
    if (!vui.timing_info_present_flag || vui.num_units_in_tick == 0 || vui.time_scale == 0)
        return false;
    // Two ticks a frame.
    FrameGrid grid;
    if (!FrameGridFromRate(vui.time_scale, 2ull * vui.num_units_in_tick, grid)) return false;
    numerator = grid.numerator;
    denominator = grid.denominator;
    return true;
}

void TS_VideoStreamInspector_Impl::Sizes(const MPEG::AVCSequenceParameters& sps,
                                         const MPEG::AVCVuiParameters* vui, std::uint32_t& width,
                                         std::uint32_t& height, std::uint32_t& display_width,
                                         std::uint32_t& display_height) {
    width = static_cast<std::uint32_t>(sps.PicWidthInMbs) * 16u;
    height =
        static_cast<std::uint32_t>(sps.PicHeightInMapUnits) * (sps.frame_mbs_only_flag ? 16u : 32u);
    MPEG::CroppedSize(sps, display_width, display_height);
    if (vui != nullptr && vui->aspect_ratio_info_present_flag) {
        std::uint32_t sar_w = 1;
        std::uint32_t sar_h = 1;
        if (vui->aspect_ratio_idc >= 1 && vui->aspect_ratio_idc <= 16) {
            sar_w = kSampleAspect[vui->aspect_ratio_idc - 1][0];
            sar_h = kSampleAspect[vui->aspect_ratio_idc - 1][1];
        } else if (vui->aspect_ratio_idc == kExtendedSar && vui->sar_width != 0 &&
                   vui->sar_height != 0) {
            // An unspecified ratio (a zero term) counts as square pixels.
            sar_w = vui->sar_width;
            sar_h = vui->sar_height;
        }
        display_width = static_cast<std::uint32_t>(std::uint64_t(display_width) * sar_w / sar_h);
    }
}

bool TS_VideoStreamInspector_Impl::RateOfPtsStep(std::int64_t step, std::uint64_t& numerator,
                                                 std::uint64_t& denominator) {
    // 23.976 steps by 3753.75 ticks, rounded either way.
    static constexpr RateEntry kSteps[] = {
        {1800, 50, 1}, {3000, 30, 1},       {3003, 30000, 1001}, {3600, 25, 1},
        {3750, 24, 1}, {3753, 24000, 1001}, {3754, 24000, 1001},
    };
    return LookUpRate(kSteps, step, numerator, denominator);
}

bool TS_VideoStreamInspector_Impl::RateOfMeanDuration(std::int64_t micros, std::uint64_t& numerator,
                                                      std::uint64_t& denominator) {
    // 60000/1001 is 16683 microseconds; the table holds the value the rate has always
    // been recognised by.
    static constexpr RateEntry kMeans[] = {
        {16666, 60, 1},       {16675, 60000, 1001}, {20000, 50, 1}, {33333, 30, 1},
        {33366, 30000, 1001}, {40000, 25, 1},       {41666, 24, 1}, {41708, 24000, 1001},
    };
    return LookUpRate(kMeans, micros, numerator, denominator);
}

void TS_VideoStreamInspector_Impl::OnPMTStream(std::int32_t, std::uint16_t,
                                               std::uint8_t stream_type,
                                               std::uint16_t elementary_PID, std::uint16_t) {
    Select(stream_type, 0x1B, elementary_PID);
    if (other_video_ == 0) other_video_ = RefusalOfStreamType(stream_type);
    // ADTS or LATM AAC, MPEG audio, AC-3 and E-AC-3.
    switch (stream_type) {
        case 0x03:
        case 0x04:
        case 0x0F:
        case 0x11:
        case 0x81:
        case 0x87:
            sound_listed_ = true;
            break;
        default:
            break;
    }
}

void TS_VideoStreamInspector_Impl::OnPayload(std::int32_t, const std::uint8_t* bytes,
                                             std::int32_t length) {
    MPEG4AVCParser::Feed(bytes, length);
}

void TS_VideoStreamInspector_Impl::OnNalUnit(std::int32_t, std::uint8_t nal_ref_idc,
                                             std::uint8_t nal_unit_type) {
    if (unit_starts_.Nal(nal_ref_idc, nal_unit_type)) UnitBegins();
}

void TS_VideoStreamInspector_Impl::OnSliceHeader(std::int32_t, const MPEG::AVCSliceHeader& slice) {
    if (unit_starts_.Slice(slice)) UnitBegins();
}

void TS_VideoStreamInspector_Impl::UnitBegins() {
    // Decode timestamps step evenly where B-frames reorder the presentation ones; a unit
    // without a timestamp of its own (the second of a PES packet) is one step on.
    const bool stamped = std::exchange(stamp_fresh_, false);
    if (starts_ == 0) {
        first_pts_ = last_dts_;
    } else if (stamped) {
        if (!rate_given_up_ && last_stamped_unit_ == 0) {
            const auto span = static_cast<std::int64_t>(last_dts_ - first_pts_);
            const auto units = static_cast<std::int64_t>(starts_);
            stamp_rate_known_ = span > 0 && span % units == 0 &&
                                RateOfPtsStep(span / units, stamp_numerator_, stamp_denominator_);
            rate_given_up_ = !stamp_rate_known_;
        }
        last_stamped_dts_ = last_dts_;
        last_stamped_unit_ = starts_;
    }
    ++starts_;
    if (starts_ >= 2 && sps_received_ && !vui_received_) vui_given_up_ = true;
}

void TS_VideoStreamInspector_Impl::OnSequenceParameters(std::int32_t,
                                                        const MPEG::AVCSequenceParameters& sps) {
    if (sps_received_) return;
    sps_ = sps;
    sps_received_ = true;
}

void TS_VideoStreamInspector_Impl::OnVuiParameters(const MPEG::AVCVuiParameters& vui) {
    if (vui_received_) return;
    vui_ = vui;
    vui_received_ = true;
}

// --- audio ---

void TS_AudioStreamInspector_Impl::Inspect(std::uint32_t& result) {
    MPEG4ADTSParser::Reset();
    frames_.clear();
    payload_.clear();
    collecting_ = false;
    channels_ = 0;
    result = FeedFirstSegment([](const TS_MediaStreamInspector_Impl& self) {
        return static_cast<const TS_AudioStreamInspector_Impl&>(self).NeedsFrames();
    });
    if (result != kStreamSuccess || !seen_) return;
    // Channel configuration 0: the layout is the program config element that opens
    // each frame.
    std::uint32_t declared = AacConfigChannels(config_, 2);
    if (declared == 0 && !frames_.empty() && frames_.front().size() > 7)
        declared = AdtsProgramConfigChannels(
            frames_.front().data() + 7, static_cast<std::uint32_t>(frames_.front().size() - 7));
    result = DecideChannels(declared, frames_, &channels_);
}

void TS_AudioStreamInspector_Impl::OnPMTStream(std::int32_t, std::uint16_t,
                                               std::uint8_t stream_type,
                                               std::uint16_t elementary_PID, std::uint16_t) {
    Select(stream_type, 0x0F, elementary_PID);
}

void TS_AudioStreamInspector_Impl::OnPayload(std::int32_t, const std::uint8_t* bytes,
                                             std::int32_t length) {
    MPEG4ADTSParser::Feed(bytes, length);
}

void TS_AudioStreamInspector_Impl::OnAdtsHeader(std::int32_t, std::uint8_t, std::uint8_t,
                                                std::uint8_t, std::uint8_t profile_ObjectType,
                                                std::uint32_t sampling_frequency, std::uint8_t,
                                                std::uint8_t channel_configuration, std::uint8_t,
                                                std::uint8_t, std::uint8_t, std::uint8_t) {
    // A reserved frequency index tells no rate; the next header may.
    collecting_ = false;
    if (sampling_frequency == 0 || !NeedsFrames()) return;
    std::uint8_t index = 0;
    while (index < 12 && SamplingFrequency(index) != sampling_frequency) ++index;
    // The frame is kept as the configuration's bytes would frame it.
    const std::uint8_t c0 = static_cast<std::uint8_t>((profile_ObjectType + 1) << 3 | index >> 1);
    const std::uint8_t c1 =
        static_cast<std::uint8_t>((index & 1) << 7 | (channel_configuration & 15) << 3);
    if (seen_ && (c0 != config_[0] || c1 != config_[1])) return;
    config_[0] = c0;
    config_[1] = c1;
    collecting_ = true;
    payload_.clear();
    if (seen_) return;
    seen_ = true;
    sample_rate_ = sampling_frequency;
    frame_duration_ = 1024;
    bits_per_sample_ = 16;
}

void TS_AudioStreamInspector_Impl::OnAdtsPayload(std::int32_t, const std::uint8_t* bytes,
                                                 std::int32_t length) {
    if (collecting_ && length > 0) payload_.insert(payload_.end(), bytes, bytes + length);
}

void TS_AudioStreamInspector_Impl::OnAdtsFrameEnd(std::int32_t, std::uint16_t) {
    if (!collecting_) return;
    collecting_ = false;
    std::uint8_t header[7];
    if (!BuildAdtsHeader(config_[0], config_[1], static_cast<std::uint32_t>(payload_.size()),
                         header))
        return;
    std::vector<std::uint8_t> frame(header, header + 7);
    frame.insert(frame.end(), payload_.begin(), payload_.end());
    frames_.push_back(std::move(frame));
}

}  // namespace HLS
