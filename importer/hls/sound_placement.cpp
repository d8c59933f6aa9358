#include "importer/hls/sound_placement.h"

#include <algorithm>
#include <vector>

#include "formats/mp4/mp4_box.h"
#include "formats/mp4/mp4_sample_cursor.h"
#include "formats/mp4/mp4_track_choice.h"
#include "formats/mpeg/mpeg_pes_parser.h"
#include "formats/mpeg/mpeg_transport_parser.h"
#include "importer/hls/fragment_pictures.h"
#include "importer/hls/stream_manager.h"
#include "importer/net/session_manager.h"

namespace HLS {
namespace {

constexpr double kStampsPerSecond = 90000.0;
// The span of the transport stream's clock: its timestamps count 33 bits.
constexpr double kWrapSeconds = 8589934592.0 / kStampsPerSecond;
constexpr std::int32_t kChunk = 2048;

// Follows the first stream of a type through the transport and PES parsers up to the
// first timestamp of its first packet.
class FirstStamp final : private MPEG::MpegTransportParser, private MPEG::MpegPESParser {
public:
    explicit FirstStamp(std::uint8_t stream_type) : type_(stream_type) {}

    bool Read(const std::uint8_t* bytes, std::int64_t length, std::uint64_t& pts) {
        MpegTransportParser::Reset();
        MpegPESParser::Restart();
        for (std::int64_t at = 0; at < length && !done_; at += kChunk)
            MpegTransportParser::Feed(
                bytes + at, static_cast<std::int32_t>(std::min<std::int64_t>(kChunk, length - at)));
        pts = pts_;
        return found_;
    }

private:
    void OnPMTStream(std::int32_t, std::uint16_t, std::uint8_t stream_type,
                     std::uint16_t elementary_PID, std::uint16_t) override {
        if (pid_ < 0 && stream_type == type_) pid_ = elementary_PID;
    }
    void OnPacket(std::int32_t, std::uint16_t PID, std::uint8_t, std::uint8_t, std::uint8_t,
                  std::uint8_t, std::uint8_t payload_unit_start_indicator, std::uint8_t) override {
        if (PID != pid_ || payload_unit_start_indicator == 0) return;
        // The stream's first packet had no timestamp: its first unit has no place.
        if (started_) done_ = true;
        started_ = true;
        MpegPESParser::Restart();
    }
    void OnElementaryPayload(std::int32_t, std::uint16_t PID, const std::uint8_t* bytes,
                             std::int32_t length) override {
        if (PID == pid_ && started_ && !done_) MpegPESParser::Feed(bytes, length);
    }
    void OnPTS(std::int32_t, std::uint64_t PTS) override {
        if (done_) return;
        pts_ = PTS;
        found_ = done_ = true;
    }

    std::uint8_t type_;
    std::int32_t pid_ = -1;
    bool started_ = false;
    bool done_ = false;
    bool found_ = false;
    std::uint64_t pts_ = 0;
};

const std::uint8_t* LoadedBytes(const SegmentRef_Env& segment, std::uint64_t& length) {
    length = 0;
    if (!segment || segment->state != kSegmentLoaded || !segment->data_buffer) return nullptr;
    length = segment->data_buffer->Length();
    return segment->data_buffer->Data();
}

PresentationTime FirstTransportPicture(SessionManager_Impl& session) {
    constexpr std::uint8_t kH264 = 0x1B;
    SegmentRef_Env first;
    FirstSegmentPastGaps(session, first);
    std::uint64_t length = 0;
    const std::uint8_t* bytes = LoadedBytes(first, length);
    std::uint64_t pts = 0;
    if (!bytes || !FirstStamp(kH264).Read(bytes, std::int64_t(length), pts)) return {};
    // After gaps at the start: where the playlist's 0 lies on the clock.
    return {double(pts) / kStampsPerSecond - first->start_time, true};
}

PresentationTime FirstFragmentPicture(SessionManager_Impl& session) {
    SegmentRef_Env init;
    session.GetSegment(init, -1.0, ISegmentSource::kAt);
    std::uint64_t length = 0;
    const std::uint8_t* bytes = LoadedBytes(init, length);
    if (!bytes) return {};
    Fragment tree(bytes, length);
    tree.Parse();
    // The picture's track, wherever it stands among the tracks (a muxed presentation may
    // list its sound first).
    const BaseBox* trak = TrackOfHandler(tree, kVideoHandler);
    if (!trak) return {};
    const std::uint32_t track = FragmentTrackId(tree, trak);
    const BaseBox* mdia = trak ? trak->Child(kBoxMdia) : nullptr;
    const auto* mdhd = mdia ? mdia->ChildAs<MediaHeaderBox>(kBoxMdhd) : nullptr;
    const std::uint64_t timescale = mdhd ? mdhd->Timescale() : 0;
    if (timescale == 0) return {};

    SegmentRef_Env first;
    FirstSegmentPastGaps(session, first);
    const std::uint8_t* media = LoadedBytes(first, length);
    if (!media) return {};
    Fragment fragment(media, length);
    fragment.Parse();
    const BaseBox* moof = fragment.Child(kBoxMoof);
    const TrackRunBox* trun = nullptr;
    for (const BaseBox* traf = moof ? moof->Child(kBoxTraf) : nullptr; traf && !trun;
         traf = moof->Child(kBoxTraf, traf)) {
        const auto* tfhd = traf->ChildAs<TrackFragmentHeaderBox>(kBoxTfhd);
        if (track == 0 || (tfhd && tfhd->TrackID() == track))
            trun = traf->ChildAs<TrackRunBox>(kBoxTrun);
        if (track == 0) break;
    }
    if (!trun) return {};
    // Both lie within the int64 range: a decode time of 2^63 or more is no real one.
    const std::uint64_t decode = FirstDecodeTime(fragment, track);
    if (decode > std::uint64_t(std::numeric_limits<std::int64_t>::max() / 2)) return {};
    std::int64_t composition = static_cast<std::int64_t>(decode);
    if (trun->Has(TrackRunBox::kSampleCompositionTimeOffset))
        composition += trun->SampleCompositionTimeOffset(0);
    // After gaps at the start the segment's key picture shows at the playlist's time: an
    // open group's where the picture grid puts it, after its leading pictures.
    Mp4SampleCursor cursor;
    if (first->start_time > 0 &&
        cursor.Bind(fragment, media, length, first->range_offset, 0, &tree, track)) {
        const std::uint64_t frame =
            cursor.HasDefaultDuration() ? cursor.DefaultDuration() : cursor.Duration();
        std::vector<TimedPicture> pictures = PicturesOf(cursor);
        PlaceStampedKeys(pictures, static_cast<std::int64_t>(frame));
        if (!pictures.empty()) composition = pictures.front().time;
    }
    return {MovieTime(TrackEditOf(tree, trak), composition, timescale) - first->start_time, false};
}

}  // namespace

bool SoundOffset(const PresentationTime& sound, const PresentationTime& picture, double& offset) {
    offset = 0.0;
    if (!sound.Known() || !picture.Known()) return false;
    double d = sound.seconds - picture.seconds;
    // Either on the transport stream's clock: the nearer of the ways round it.
    if (sound.wraps || picture.wraps) d = std::remainder(d, kWrapSeconds);
    if (!std::isfinite(d)) return false;
    offset = d;
    return true;
}

bool FirstStampOfStream(const std::uint8_t* bytes, std::int64_t length, std::uint8_t stream_type,
                        std::uint64_t& pts) {
    pts = 0;
    if (!bytes || length <= 0) return false;
    return FirstStamp(stream_type).Read(bytes, length, pts);
}

double MovieTime(const TrackEdit& edit, std::int64_t composition, std::uint64_t timescale) {
    if (timescale == 0) return std::numeric_limits<double>::quiet_NaN();
    return edit.delay + (static_cast<double>(composition) - static_cast<double>(edit.media_time)) /
                            static_cast<double>(timescale);
}

PresentationTime FirstPictureTime(SessionManager_Impl& session) {
    switch (session.SegmentFormat()) {
        case Manifest_Impl::kTransportStream:
            return FirstTransportPicture(session);
        case Manifest_Impl::kFragmentedMp4:
            return FirstFragmentPicture(session);
        default:
            return {};
    }
}

}  // namespace HLS
