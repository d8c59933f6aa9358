#include "importer/hls/mp4_stream_inspector.h"

#include "formats/mp4/aac_config.h"
#include "formats/mp4/mp4_sample_cursor.h"
#include "formats/mp4/mp4_track_choice.h"
#include "importer/hls/fragment_rate.h"
#include "importer/hls/mp4_stream_manager.h"
#include "importer/hls/sound_channels.h"

namespace HLS {
namespace {

std::int64_t Signed(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

}  // namespace

MP4_MediaStreamInspector_Impl::MP4_MediaStreamInspector_Impl(MP4_StreamManager_Impl* manager)
    : manager_(manager) {}

MP4_MediaStreamInspector_Impl::~MP4_MediaStreamInspector_Impl() {
    tree_.reset();
    segment_.Release();
}

std::uint32_t MP4_MediaStreamInspector_Impl::InspectEntry(int entry_index) {
    entry_ = nullptr;
    tfhd_ = nullptr;
    frame_ = 0;
    tree_.reset();
    FirstSegmentPastGaps(manager_->Source(), segment_);
    // A failed segment holds no bytes and is not read: it has no tfhd.
    if (segment_ && segment_->state == kSegmentLoaded && segment_->data_buffer) {
        tree_ = std::make_unique<Fragment>(segment_->data_buffer->Data(),
                                           segment_->data_buffer->Length());
        tree_->Parse();
        // The fragment header of the manager's track (in a muxed segment, by its track_ID).
        const std::uint32_t track = manager_->FragmentTrack();
        const BaseBox* moof = tree_->Child(kBoxMoof);
        for (const BaseBox* traf = moof ? moof->Child(kBoxTraf) : nullptr; traf && !tfhd_;
             traf = moof->Child(kBoxTraf, traf)) {
            const auto* tfhd = traf->ChildAs<TrackFragmentHeaderBox>(kBoxTfhd);
            if (track == 0 || (tfhd && tfhd->TrackID() == track)) tfhd_ = tfhd;
            if (track == 0) break;
        }
        // A sample's duration lies in its run, its fragment's header or the track's trex:
        // the one most samples carry (runs that carry their own come before a default).
        Mp4SampleCursor cursor;
        if (cursor.Bind(*tree_, segment_->data_buffer->Data(), segment_->data_buffer->Length(),
                        segment_->range_offset, 0, manager_->InitTree(), track)) {
            tfhd_ = cursor.Header();
            frame_ = CommonDuration(cursor);
        }
    }
    const BaseBox* stsd = SampleDescriptions(manager_->Track());
    entry_ = stsd ? stsd->Child(entry_index) : nullptr;
    return entry_ && tfhd_ ? kStreamSuccess : kUnsupportedMedia;
}

std::uint64_t MP4_MediaStreamInspector_Impl::TimeScale() const {
    const MediaHeaderBox* mdhd = manager_->MediaHeader();
    return mdhd ? mdhd->Timescale() : 0;
}

bool MP4_MediaStreamInspector_Impl::FrameDuration(std::uint64_t& duration) const {
    duration = frame_;
    return duration != 0;
}

void MP4_VideoStreamInspector_Impl::Inspect(std::uint32_t& result) {
    result = InspectEntry(kBoxAvc1);
    const AVC1Box* avc1 = Avc1();
    pasp_ = avc1 ? avc1->ChildAs<PaspBox>(kBoxPasp) : nullptr;
    // A picture track is refused with its cause, never taken for a presentation without
    // a picture: one whose first media segment has no fragment to read, and one whose
    // sample entry is not the avc1 the decoder is set up from (avc3, for one).
    if (result != kStreamSuccess && avc1) result = kMediaSegmentUnreadable;
    if (result != kStreamSuccess && !avc1 && HoldsPictureTrack()) result = kVideoOther;
}

bool MP4_VideoStreamInspector_Impl::HoldsPictureTrack() const {
    const BaseBox* root = manager_->InitTree();
    return root && TrackOfHandler(*root, kVideoHandler) != nullptr;
}

std::uint64_t MP4_VideoStreamInspector_Impl::GetTimeScale() {
    // The manager's frame grid: the rate told is the one its pictures are placed by, on a
    // clock that holds its frame whole.
    std::uint64_t scale = 0, frame = 0;
    return manager_->PictureClock(scale, frame) ? scale : TimeScale();
}

bool MP4_VideoStreamInspector_Impl::GetFrameDuration(std::uint64_t& duration) {
    std::uint64_t scale = 0;
    return manager_->PictureClock(scale, duration);
}

bool MP4_VideoStreamInspector_Impl::CarriesSound() {
    const BaseBox* root = manager_->InitTree();
    return root && TrackOfHandler(*root, kSoundHandler) != nullptr;
}

const AVC1Box* MP4_VideoStreamInspector_Impl::Avc1() const {
    return dynamic_cast<const AVC1Box*>(entry_);
}

std::uint32_t MP4_VideoStreamInspector_Impl::GetWidth() {
    return Avc1() ? Avc1()->Width() : 0;
}

std::uint32_t MP4_VideoStreamInspector_Impl::GetHeight() {
    return Avc1() ? Avc1()->Height() : 0;
}

std::uint32_t MP4_VideoStreamInspector_Impl::GetDisplayWidth() {
    const TrackHeaderBox* tkhd = manager_->TrackHeader();
    return tkhd ? tkhd->Width() >> 16 : 0;
}

std::uint32_t MP4_VideoStreamInspector_Impl::GetDisplayHeight() {
    const TrackHeaderBox* tkhd = manager_->TrackHeader();
    return tkhd ? tkhd->Height() >> 16 : 0;
}

bool MP4_VideoStreamInspector_Impl::GetPixelAspectX(std::uint32_t& x) {
    x = pasp_ ? pasp_->HSpacing() : 0;
    return pasp_ != nullptr;
}

bool MP4_VideoStreamInspector_Impl::GetPixelAspectY(std::uint32_t& y) {
    y = pasp_ ? pasp_->VSpacing() : 0;
    return pasp_ != nullptr;
}

std::uint32_t MP4_VideoStreamInspector_Impl::GetRotation() {
    const TrackHeaderBox* tkhd = manager_->TrackHeader();
    return tkhd ? RotationOf(*tkhd) : 0;
}

void MP4_AudioStreamInspector_Impl::Inspect(std::uint32_t& result) {
    channels_ = 0;
    result = InspectEntry(kBoxMp4a);
    if (result != kStreamSuccess || !Mp4a()) return;
    result = DecideChannels(DeclaredChannels(), FirstFrames(), &channels_);
}

const MP4ABox* MP4_AudioStreamInspector_Impl::Mp4a() const {
    return dynamic_cast<const MP4ABox*>(entry_);
}

const ExtendedSampleDescriptionBox* MP4_AudioStreamInspector_Impl::Esds() const {
    const MP4ABox* mp4a = Mp4a();
    return mp4a ? mp4a->ChildAs<ExtendedSampleDescriptionBox>(kBoxEsds) : nullptr;
}

std::uint32_t MP4_AudioStreamInspector_Impl::DeclaredChannels() const {
    const MP4ABox* mp4a = Mp4a();
    if (!mp4a) return 0;
    // The decoder takes its layout from the AudioSpecificConfig; the entry's
    // channelcount says 2 for 5.1 and quad as well.
    const ExtendedSampleDescriptionBox* esds = Esds();
    const std::uint32_t configured =
        esds ? AacConfigChannels(esds->DecoderSpecificInfo(), esds->DecoderSpecificInfoLength())
             : 0;
    return configured != 0 ? configured : mp4a->ChannelCount();
}

std::vector<std::vector<std::uint8_t>> MP4_AudioStreamInspector_Impl::FirstFrames() const {
    std::vector<std::vector<std::uint8_t>> frames;
    const ExtendedSampleDescriptionBox* esds = Esds();
    AdtsFramer framer;
    if (!esds || !tree_ || !segment_ || !segment_->data_buffer ||
        !framer.Configure(esds->DecoderSpecificInfo(), esds->DecoderSpecificInfoLength()))
        return frames;
    Mp4SampleCursor cursor;
    if (!cursor.Bind(*tree_, segment_->data_buffer->Data(), segment_->data_buffer->Length(),
                     segment_->range_offset, 0, manager_->InitTree(), manager_->FragmentTrack()))
        return frames;
    for (; !cursor.AtEnd() && frames.size() < kChannelProbeFrames; cursor.Next()) {
        std::vector<std::uint8_t> frame;
        if (cursor.Size() == 0 || !cursor.DataInside() ||
            !framer.Frame(cursor.Data(), static_cast<std::uint32_t>(cursor.Size()), frame))
            continue;
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::uint32_t MP4_AudioStreamInspector_Impl::GetChannels() {
    return channels_;
}

std::uint32_t MP4_AudioStreamInspector_Impl::GetSampleRate() {
    return Mp4a() ? Mp4a()->SampleRate() >> 16 : 0;
}

std::uint32_t MP4_AudioStreamInspector_Impl::GetBitsPerSample() {
    return Mp4a() ? Mp4a()->SampleSize() : 0;
}

std::uint32_t RotationOf(const TrackHeaderBox& tkhd) {
    const std::uint64_t matrix_at = tkhd.Version() == 1 ? 48 : 36;
    if (!tkhd.Holds(matrix_at, 36)) return 0;
    const std::int64_t a = Signed(tkhd.Matrix(0));
    const std::int64_t b = Signed(tkhd.Matrix(1));
    const std::int64_t c = Signed(tkhd.Matrix(3));
    const std::int64_t d = Signed(tkhd.Matrix(4));
    const std::int64_t w = tkhd.Width() >> 16;
    const std::int64_t h = tkhd.Height() >> 16;
    // Where the far corner lands relative to the origin, in whole units.
    const std::int64_t dx = (a * w + c * h) / 65536;
    const std::int64_t dy = (b * w + d * h) / 65536;
    if (dx < 0 && dy < 0) return 2;
    if (dx < 0 && dy > 0) return 1;
    if (dx > 0 && dy < 0) return 3;
    return 0;
}

}  // namespace HLS
