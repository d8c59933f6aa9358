#include "importer/hls/mp4_stream_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "formats/mp4/mp4_track_choice.h"
#include "formats/mp4/mp4_track_edit.h"
#include "importer/hls/fragment_pictures.h"
#include "importer/hls/fragment_rate.h"
#include "importer/hls/mp4_stream_inspector.h"
#include "importer/hls/stream_timing.h"
#include "importer/net/session_manager.h"

namespace HLS {
namespace {

constexpr std::uint32_t kPacingStep = 10;  // ms between steps while nothing is due
constexpr std::uint32_t kMaxLeadMs = 100;

const std::uint8_t kStartCode[4] = {0, 0, 0, 1};
// Decode times beyond this are no real ones: they are not turned into a signed time.
constexpr std::uint64_t kLargestDecodeTime = std::uint64_t(1) << 62;

// A frame of the grid in whole units, rounded: for placing an open group's key picture,
// whose result is a stamp of whole units the grid then places exactly.
std::int64_t RoundedFrame(const PictureGrid& grid) {
    const std::uint64_t per = grid.FramePer();
    return static_cast<std::int64_t>((grid.FrameUnits() + per / 2) / per);
}

// The bytes of a loaded segment, or none.
bool SegmentBytes(const SegmentRef_Env& segment, const std::uint8_t** data, std::uint64_t* size) {
    if (!segment || segment->state != kSegmentLoaded || !segment->data_buffer) return false;
    *data = segment->data_buffer->Data();
    *size = segment->data_buffer->Length();
    return true;
}

const BaseBox* Path(const BaseBox* box, std::initializer_list<int> indexes) {
    for (int index : indexes) {
        if (!box) return nullptr;
        box = box->Child(index);
    }
    return box;
}

// The first entry of a 16-bit-length list (SPS or PPS).
void AppendFirstEntry(std::vector<std::uint8_t>& out, const std::uint8_t* list) {
    const std::size_t length = static_cast<std::size_t>(list[0] << 8 | list[1]);
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), list + 2, list + 2 + length);
}

// The earliest time a picture decoded after the segment's samples can show: no picture
// shows before its decode time, less the most negative composition offset.
std::int64_t LaterPicturesFrom(Mp4SampleCursor walk) {
    std::int64_t end = 0, lowest_offset = 0;
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next()) {
        end = SaturatingAdd(walk.Time(), std::int64_t(walk.Duration()));
        lowest_offset = std::min<std::int64_t>(lowest_offset, walk.CompositionOffset());
    }
    return SaturatingAdd(end, lowest_offset);
}

}  // namespace

MP4_StreamManager_Impl::MP4_StreamManager_Impl(CountedRef<SessionManager_Impl> session,
                                               std::uint32_t options)
    : session_(std::move(session)), options_(options) {
    if (session_) {
        client_ = session_->CreateClient();
        kind_ = client_->MediaKind();
        index_ = client_->RenditionIndex();
    }
}

MP4_StreamManager_Impl::~MP4_StreamManager_Impl() {
    paused_ = true;
    // A thread waiting for a late segment ends once its load is cancelled.
    if (session_ && client_) session_->CancelLoadsFor(client_.Get());
    TK::MessageQueueThread::Stop();
    if (session_ && client_) session_->RemoveClient(client_.Get());
    client_.Reset();
    ReleaseSegment();
    later_maps_.clear();
    init_tree_.reset();
    init_segment_.Release();
    DPIPEL::CountedBytes::Release(config_);
    config_ = nullptr;
    session_.Reset();
}

ISegmentSource& MP4_StreamManager_Impl::Source() {
    return *client_;
}

void MP4_StreamManager_Impl::Start(std::uint32_t& result, TK::IBaseMessageQueue* owner,
                                   bool start_playing) {
    owner_ = owner;
    if (!client_) {
        result = kSegmentLoadFailed;
        return;
    }
    TellLateSegments(*client_, owner);
    // The initialisation section: a failed or missing one cannot be read.
    client_->SegmentAt(init_segment_, -1.0);
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    if (!SegmentBytes(init_segment_, &data, &size)) {
        result = SegmentFailure(init_segment_ ? init_segment_->error : 0);
        init_segment_.Release();
        return;
    }
    init_tree_ = std::make_unique<Fragment>(data, size);
    const bool parsed = init_tree_->Parse();
    // The track of the stream's kind, wherever it stands among the section's tracks (a
    // muxed presentation may list its sound first).
    const BaseBox* trak = StreamTrack(*init_tree_, kind_ == 2 ? kVideoHandler : kSoundHandler);
    trak_ = trak;
    track_id_ = FragmentTrackId(*init_tree_, trak);
    const BaseBox* mdia = trak ? trak->Child(kBoxMdia) : nullptr;
    mdhd_ = mdia ? mdia->ChildAs<MediaHeaderBox>(kBoxMdhd) : nullptr;
    tkhd_ = trak ? trak->ChildAs<TrackHeaderBox>(kBoxTkhd) : nullptr;
    timescale_ = mdhd_ ? mdhd_->Timescale() : 0;
    // A timescale of 0 would divide every sample time by 0.
    if (!parsed || !mdhd_ || timescale_ == 0) {
        mdhd_ = nullptr;
        tkhd_ = nullptr;
        trak_ = nullptr;
        init_tree_.reset();
        // A byte range of a file replaced on its server may hold the new version's bytes
        // at the old one's offsets: the first media range's answer shows the change.
        if (init_segment_->range_length != 0) {
            SegmentRef_Env first;
            FirstSegmentPastGaps(*client_, first);
        }
        result = ChangedOr(init_segment_, kInitSectionUnreadable);
        init_segment_.Release();
        return;
    }
    if (kind_ == 2) {
        // Video that is not H.264 is refused by name, not read as something else.
        const BaseBox* stsd = SampleDescriptions(trak_);
        const BaseBox* entry = stsd ? stsd->FirstChild() : nullptr;
        const std::uint32_t refusal = entry ? RefusalOfSampleEntry(entry->Type()) : 0;
        if (refusal != 0) {
            result = refusal;
            return;
        }
    } else if (kind_ == 1) {
        // Sound that is not AAC is refused by its coding's name, not read as AAC.
        const BaseBox* stsd = SampleDescriptions(trak_);
        const BaseBox* entry = stsd ? stsd->FirstChild() : nullptr;
        const auto* esds = entry && entry->Index() == kBoxMp4a
                               ? entry->ChildAs<ExtendedSampleDescriptionBox>(kBoxEsds)
                               : nullptr;
        const std::uint32_t refusal =
            entry
                ? SoundRefusalOfSampleEntry(entry->Type(), esds ? esds->ObjectTypeIndication() : 0)
                : 0;
        if (refusal != 0) {
            result = refusal;
            return;
        }
    }
    const auto* avcc =
        static_cast<const AVCCBox*>(Path(SampleDescriptions(trak_), {kBoxAvc1, kBoxAvcC}));
    if (avcc) {
        convert_nal_ = true;
        nal_length_size_ = avcc->NalLengthSize();
        std::int32_t message = 0;
        timing_ = TimingOfStream(ConfigurationOf(trak_, &message));
    }
    if (options_ & kStreamPrepare) BuildConfiguration();
    current_map_ = init_segment_.Get();

    // The first media segment sets where the time line starts.
    SegmentRef_Env first;
    FirstSegmentPastGaps(*client_, first);
    if (first && first->state == kSegmentFailed) {
        // The download's own cause (its HTTP status), as for a transport stream.
        result = SegmentFailure(first->error);
        ReportFirstSegmentFailure(owner_, result, kind_, index_, first.Get());
        return;
    }
    const bool readable = ReadFirstSegment(first);
    // The open refuses a picture without a usable rate: this says what each source gave. A
    // section without a picture track (a variant of sound alone, read as a picture to find
    // out) is no picture whose rate is refused: the source passes it over by its own rule.
    if (readable && rate_refused_ && trak_ == TrackOfHandler(*init_tree_, kVideoHandler))
        ReportNoFrameRate(owner_, index_, first.Get(), rate_findings_);
    if (!readable) {
        result = ChangedOr(first, ChangedOr(init_segment_, kMediaSegmentUnreadable));
        return;
    }
    first.Release();
    MeasureLength();
    if (kind_ == 1) {
        const TrackEdit edit = TrackEditOf(*init_tree_, trak_);
        // The first sample's place on the movie time line against the first picture's;
        // without a picture, the sound's own first shown sample is the start.
        const PresentationTime sound{
            MovieTime(edit, static_cast<std::int64_t>(first_decode_time_), timescale_), false};
        double offset = 0.0;
        if (first_decode_time_ <= kLargestDecodeTime && SoundOffset(sound, picture_, offset)) {
            edit_shift_ = std::llround(offset * static_cast<double>(timescale_));
            placed_offset_ = offset;
            sound_placed_ = true;
        } else {
            edit_shift_ = PresentationShift(edit, first_decode_time_, timescale_, edit.delay);
        }
    }

    if (!start_playing) paused_ = true;
    running_ = TK::MessageQueueThread::Start();
    result = kStreamSuccess;
}

std::uint32_t MP4_StreamManager_Impl::ChangedOr(const SegmentRef_Env& segment,
                                                std::uint32_t error) const {
    return segment && session_ && session_->ResourceChanged(*segment.Get()) ? kResourceChanged
                                                                            : error;
}

bool MP4_StreamManager_Impl::ReadFirstSegment(const SegmentRef_Env& first) {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    // None (Start refused one that failed to load): nothing sets up the stream.
    if (!SegmentBytes(first, &data, &size)) return true;
    Fragment tree(data, size);
    tree.Parse();
    // A media segment without a fragment (random bytes, an error page), or whose run
    // cannot be walked or points outside it, has no samples to read: neither its rate
    // nor its decode time may set up the stream.
    Mp4SampleCursor cursor;
    if (!tree.Child(kBoxMoof) ||
        !cursor.Bind(tree, data, size, first->range_offset, 0, init_tree_.get(), track_id_))
        return false;
    for (; !cursor.AtEnd(); cursor.Next())
        if (cursor.Size() > 0 && !cursor.DataInside()) return false;
    default_duration_ = RunsKeepDefault(cursor) ? cursor.DefaultDuration() : 0;
    first_decode_time_ = FirstDecodeTime(tree, track_id_);
    // After gaps at the start, the decode time the playlist's 0 stands for.
    const auto before = static_cast<std::uint64_t>(
        std::max(0.0, std::round(first->start_time * static_cast<double>(timescale_))));
    first_decode_time_ = first_decode_time_ > before ? first_decode_time_ - before : 0;
    start_offset_ = Snap(static_cast<double>(first_decode_time_) / timescale_);
    cursor.Bind(tree, data, size, first->range_offset, first_decode_time_, init_tree_.get(),
                track_id_);
    if (kind_ == 2) {
        // The host's frame grid: the rate the stream's own timing gives, else the one the
        // source announces (the track's default duration where the runs keep it, else the
        // playlist's FRAME-RATE, else the durations its samples carry), frame 0 where the
        // first picture shows. A frame is timescale / rate units, whole or not.
        FrameGrid declared;
        const bool has_declared = FrameGridOfSession(session_.Get(), declared);
        FrameGrid rate = timing_.rate;
        const bool rated =
            timing_.supported ||
            PictureRate(cursor, timescale_, has_declared ? &declared : nullptr, rate);
        if (!rated) NoteRateFindings(cursor);
        const PictureGrid grid(0, rated ? timescale_ * rate.denominator : 0, rate.numerator);
        std::vector<TimedPicture> pictures = PicturesOf(cursor, nal_length_size_);
        // Frame 0 is the playlist's 0: after gaps at the start the first picture read (the
        // key picture the segment begins with) shows their frames later, and theirs are
        // lost. An open group's key picture shows where its plan puts it, after its
        // leading pictures, not at the time of the first of them it was given.
        if (before > 0 && grid.Valid()) PlaceStampedKeys(pictures, RoundedFrame(grid));
        if (grid.Valid() && !pictures.empty())
            grid_ = PictureGrid(pictures.front().time - static_cast<std::int64_t>(before),
                                grid.FrameUnits(), grid.FramePer());
    } else if (kind_ == 1) {
        sound_frame_ = CommonDuration(cursor);
    }
    return true;
}

void MP4_StreamManager_Impl::NoteRateFindings(const Mp4SampleCursor& first) {
    rate_refused_ = true;
    RateFindings& found = rate_findings_;
    found.clock = timescale_;
    found.timing = timing_.present;
    found.timing_numerator = timing_.numerator;
    found.timing_denominator = timing_.denominator;
    const SessionManager_Impl* session = session_.Get();
    found.declared = session && session->Variant() ? session->Variant()->frame_rate : 0.0;
    found.default_duration = first.HasDefaultDuration() ? first.DefaultDuration() : 0;
    found.default_overridden = found.default_duration != 0 && !RunsKeepDefault(first);
    const DurationSum sum = SumOfDurations(first);
    found.units = sum.units;
    found.count = sum.count;
}

bool MP4_StreamManager_Impl::PictureClock(std::uint64_t& scale, std::uint64_t& frame) const {
    scale = frame = 0;
    if (!grid_.Valid() || timescale_ == 0) return false;
    scale = timescale_ * grid_.FramePer();
    frame = grid_.FrameUnits();
    // The host takes a rate of 32-bit parts: a large clock is told by the rate alone.
    if (scale > 0x7FFFFFFFu) {
        const std::uint64_t common = std::gcd(scale, frame);
        scale /= common;
        frame /= common;
    }
    return true;
}

void MP4_StreamManager_Impl::MeasureLength() {
    // A playlist that may still grow has no last segment yet: its listed duration stands.
    if (!session_->Ended()) return;
    SegmentRef_Env last;
    client_->LastSegment(last);
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    if (!SegmentBytes(last, &data, &size)) return;
    Fragment tree(data, size);
    tree.Parse();
    Mp4SampleCursor cursor;
    if (!tree.Child(kBoxMoof) ||
        !cursor.Bind(tree, data, size, last->range_offset, first_decode_time_, init_tree_.get(),
                     track_id_))
        return;
    if (kind_ == 2 && grid_.Valid()) {
        // Pictures: one past the frame the last one shows on.
        bool any = false;
        std::int64_t latest = 0;
        for (; !cursor.AtEnd(); cursor.Next()) {
            if (cursor.Size() == 0) continue;
            const std::int64_t time = SaturatingAdd(cursor.Time(), cursor.CompositionOffset());
            latest = any ? std::max(latest, time) : time;
            any = true;
        }
        const std::int64_t frames = any ? grid_.NearestFrame(latest) + 1 : 0;
        if (frames <= 0) return;
        media_length_ = static_cast<double>(frames) * static_cast<double>(grid_.FrameUnits()) /
                        (static_cast<double>(grid_.FramePer()) * static_cast<double>(timescale_));
        length_known_ = true;
        return;
    }
    while (!cursor.AtEnd()) cursor.Next();
    if (cursor.Time() <= 0) return;
    media_length_ = static_cast<double>(cursor.Time()) / static_cast<double>(timescale_);
    length_known_ = true;
}

std::vector<std::uint8_t> MP4_StreamManager_Impl::ConfigurationOf(const BaseBox* trak,
                                                                  std::int32_t* message) {
    std::vector<std::uint8_t> bytes;
    const BaseBox* stsd = SampleDescriptions(trak);
    if (!stsd) return bytes;
    const BaseBox* entry = stsd->FirstChild();
    if (entry && entry->Index() == kBoxAvc1) {
        const auto* avcc = entry->ChildAs<AVCCBox>(kBoxAvcC);
        if (!avcc || avcc->SpsCount() < 1) return bytes;
        AppendFirstEntry(bytes, avcc->SpsList());
        if (avcc->PpsCount() >= 1) AppendFirstEntry(bytes, avcc->PpsList());
        *message = MSG_STREAM_VIDEO_CONFIG;
    } else if (const BaseBox* mp4a = stsd->Child(kBoxMp4a)) {
        const auto* esds = mp4a->ChildAs<ExtendedSampleDescriptionBox>(kBoxEsds);
        if (!esds || !esds->DecoderSpecificInfo()) return bytes;
        bytes.assign(esds->DecoderSpecificInfo(),
                     esds->DecoderSpecificInfo() + esds->DecoderSpecificInfoLength());
        *message = MSG_STREAM_AUDIO_CONFIG;
    }
    return bytes;
}

void MP4_StreamManager_Impl::BuildConfiguration() {
    std::int32_t message = 0;
    std::vector<std::uint8_t> bytes = ConfigurationOf(trak_, &message);
    if (bytes.empty()) return;
    config_message_ = message;
    DPIPEL::CountedBytes::Release(config_);
    config_ = DPIPEL::CountedBytes::Make(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    config_bytes_ = std::move(bytes);
}

std::uint32_t MP4_StreamManager_Impl::UseMapOf(const Segment_Impl& segment) {
    SegmentRef_Env map;
    session_->InitSectionFor(map, segment.start_time);
    if (!map || map.Get() == current_map_) return 0;
    const Fragment* tree = map.Get() == init_segment_.Get() ? init_tree_.get() : nullptr;
    for (const HeldMap& held : later_maps_)
        if (held.segment.Get() == map.Get()) tree = held.tree.get();
    if (!tree) {
        const std::uint8_t* data = nullptr;
        std::uint64_t size = 0;
        if (!SegmentBytes(map, &data, &size))
            return SegmentFailure(map->error ? map->error : kSegmentLoadFailed);
        auto parsed = std::make_unique<Fragment>(data, size);
        if (!parsed->Parse()) return ChangedOr(map, kInitSectionUnreadable);
        tree = parsed.get();
        later_maps_.push_back({map, std::move(parsed)});
    }
    // The stream's times and decoder stay those of its first map: a later one must hold
    // the same kind of track on the same timescale.
    const BaseBox* trak = StreamTrack(*tree, kind_ == 2 ? kVideoHandler : kSoundHandler);
    const BaseBox* mdia = trak ? trak->Child(kBoxMdia) : nullptr;
    const auto* mdhd = mdia ? mdia->ChildAs<MediaHeaderBox>(kBoxMdhd) : nullptr;
    const BaseBox* stsd = SampleDescriptions(trak);
    const BaseBox* first_stsd = SampleDescriptions(trak_);
    const BaseBox* entry = stsd ? stsd->FirstChild() : nullptr;
    const BaseBox* first_entry = first_stsd ? first_stsd->FirstChild() : nullptr;
    if (!mdhd || mdhd->Timescale() != timescale_ || !entry || !first_entry ||
        entry->Index() != first_entry->Index())
        return kInitSectionUnreadable;
    std::int32_t message = 0;
    std::vector<std::uint8_t> config = ConfigurationOf(trak, &message);
    // Sound keeps the decoder set up at the open; pictures take new parameter sets.
    if (kind_ != 2 && config != config_bytes_ && (options_ & kStreamPrepare))
        return kInitSectionUnreadable;
    const auto* avcc = entry->Index() == kBoxAvc1 ? entry->ChildAs<AVCCBox>(kBoxAvcC) : nullptr;
    convert_nal_ = avcc != nullptr;
    if (avcc) nal_length_size_ = avcc->NalLengthSize();
    current_map_ = map.Get();
    track_id_ = FragmentTrackId(*tree, trak);
    if (kind_ == 2 && (options_ & kStreamPrepare) && !config.empty() && config != config_bytes_) {
        config_bytes_ = std::move(config);
        DPIPEL::CountedBytes* block = DPIPEL::CountedBytes::Make(
            config_bytes_.data(), static_cast<std::int64_t>(config_bytes_.size()));
        if (owner_) {
            SendToOwner(MSG_STREAM_VIDEO_CONFIG, reinterpret_cast<std::uint64_t>(block));
        } else {
            DPIPEL::CountedBytes::Release(block);
        }
    }
    return 0;
}

void MP4_StreamManager_Impl::Stop() {
    if (session_ && client_) session_->CancelLoadsFor(client_.Get());
    TK::MessageQueueThread::Stop();
    running_ = false;
    owner_ = nullptr;  // a stopped manager tells its owner nothing more
    ReleaseSegment();
    held_ = nullptr;  // the owner's buffer goes back before the owner does
    held_segment_.Release();
}

void MP4_StreamManager_Impl::SetRate(double rate) {
    PostRate(rate);
}

double MP4_StreamManager_Impl::GetDuration() {
    // The samples are timed by the media's decode times: so is the clip's length.
    const double own = length_known_ ? media_length_ : client_ ? client_->GetDuration() : 0.0;
    if (kind_ != 1 || timescale_ == 0) return own;
    // Sound lasts to where its last sample ends on the picture's time line: its first
    // lies at the shift.
    return std::max(0.0, own + static_cast<double>(edit_shift_) / static_cast<double>(timescale_));
}

void MP4_StreamManager_Impl::Pause() {
    PostPause();
}

void MP4_StreamManager_Impl::Resume() {
    PostResume();
}

void MP4_StreamManager_Impl::Seek(double seconds) {
    std::uint32_t result = 0;
    if (running_) {
        Send(MSG_STREAM_SEEK, DoubleBits(seconds), 0, &result);
    } else {
        HandleMessage(result, MSG_STREAM_SEEK, DoubleBits(seconds), 0);
    }
}

IVideoStreamInspector* MP4_StreamManager_Impl::CreateVideoInspector() {
    auto* inspector = new MP4_VideoStreamInspector_Impl(this);
    inspector->AddRef();
    return inspector;
}

IAudioStreamInspector* MP4_StreamManager_Impl::CreateAudioInspector() {
    auto* inspector = new MP4_AudioStreamInspector_Impl(this);
    inspector->AddRef();
    return inspector;
}

void MP4_StreamManager_Impl::SendToOwner(std::int32_t type, std::uint64_t p1) {
    std::uint32_t result = 0;
    if (owner_) owner_->Send(type, p1, 0, &result);
}

double MP4_StreamManager_Impl::Snap(double seconds) const {
    if (default_duration_ == 0 || seconds == 0.0) return seconds;
    const double d = default_duration_;
    return std::floor(static_cast<double>(timescale_) * seconds / d + 0.5) * d /
           static_cast<double>(timescale_);
}

void MP4_StreamManager_Impl::HandleMessage(std::uint32_t& result, std::int32_t type,
                                           std::uint64_t p1, std::uint64_t) {
    result = kStreamSuccess;
    if (HandlePlayback(type, p1)) return;
    switch (type) {
        case MSG_STREAM_SEEK: {
            const double t = BitsDouble(p1);
            finished_ = false;
            seek_pending_ = true;
            stalled_ = false;
            use_next_ = false;
            seek_time_units_ = static_cast<std::int64_t>(static_cast<double>(timescale_) * t);
            // The cursor counts the media's own time: before the edit's shift (which
            // lies within a day).
            seek_time_units_ = SaturatingAdd(seek_time_units_, -edit_shift_);
            seek_time_100ns_ = static_cast<std::int64_t>(t * 10000000.0);
            // Shifted sound: its media for time t lies that much earlier (later, for
            // sound that starts before the picture) in the playlist.
            position_ = t;
            if (edit_shift_ != 0 && timescale_ != 0)
                position_ = std::max(
                    0.0, t - static_cast<double>(edit_shift_) / static_cast<double>(timescale_));
            pacing_ = false;
            catching_up_ = true;
            sound_end_ = -1;
            sound_gap_ = false;
            SendHeld();
            follows_ = false;
            DropUnseen();
            ReleaseSegment();
            late_cut_ = -1;
            late_.End();  // the decoder starts afresh
            SendToOwner(MSG_STREAM_FLUSHED, 0);
            break;
        }
        default:
            break;
    }
}

bool MP4_StreamManager_Impl::OnIdle() {
    IdleStep();
    SetIdleTimeout(idle_timeout_);
    return idle_timeout_ != 0;  // 0: the next step at once
}

void MP4_StreamManager_Impl::IdleStep() {
    if (paused_ || finished_) {
        idle_timeout_ = kWaitForever;
        return;
    }
    idle_timeout_ = kPacingStep;
    if (!segment_) {
        SegmentRef_Env next;
        client_->GetSegment(next, position_,
                            use_next_ ? ISegmentSource::kNext : ISegmentSource::kAt, false);
        // Read in turn, the pictures sent may all go out while the next one is late.
        if (!Arrived(next, use_next_ && follows_ && end_clean_)) return;
        // Media that runs past its listed length: a seek beyond the listing lies in the
        // last segment, if anywhere.
        if (!next && seek_pending_ && session_->Ended()) {
            client_->LastSegment(next);
            if (next && next->start_time >= position_) next.Release();
        }
        if (!next) {
            AtListedEnd();
            return;
        }
        if (AwaitsListing(next)) return;
        if (growth_.Reset()) SendToOwner(MSG_STREAM_GROWS, 0);
        if (next->state == kSegmentFailed) {
            PassOver(*next.Get());
            return;
        }
        if (!TakeSegment(std::move(next)) || !segment_) return;
    }
    SendSamples();
}

bool MP4_StreamManager_Impl::TakeSegment(SegmentRef_Env segment) {
    for (;;) {
        if (!segment) {
            finished_ = true;
            EndOfStream();
            return false;
        }
        const double start = segment->start_time;
        if (segment->state != kSegmentLoaded) {
            if (segment->state == kSegmentFailed) {
                // A seek's step back met a failed segment: the sought one follows it.
                PassOver(*segment.Get());
            } else {
                finished_ = true;
                EndOfStream();
            }
            return false;
        }
        if (const std::uint32_t refused = UseMapOf(*segment.Get())) {
            SkipUnreadable(start, refused);
            return false;
        }
        const double snapped = Snap(start);
        position_ = snapped == 0.0 ? start_offset_ : snapped;
        const std::uint8_t* data = nullptr;
        std::uint64_t size = 0;
        SegmentBytes(segment, &data, &size);
        tree_ = std::make_unique<Fragment>(data, size);
        if (!tree_->Parse()) {
            tree_.reset();
            SkipUnreadable(start);
            return false;
        }
        segment_ = std::move(segment);
        const bool bound =
            cursor_.Bind(*tree_, data, size, segment_->range_offset, first_decode_time_,
                         CurrentMapTree(), track_id_);
        if (bound && RunsKeepDefault(cursor_)) default_duration_ = cursor_.DefaultDuration();
        // The listing only finds the segment: one whose media begins after the time
        // sought (durations listed shorter than the media) does not hold it.
        const bool pictures = kind_ == 2 && grid_.Valid();
        const bool after = seek_pending_ && bound && !cursor_.AtEnd() && start > 0 &&
                           cursor_.Time() > seek_time_units_;
        if (bound && pictures && !cursor_.AtEnd()) PlanPictures();
        bool need_previous = false;
        if (seek_pending_ && bound && pictures) {
            // Pictures: from the last key picture shown at or before the frame sought
            // (an open group's leading pictures show before theirs).
            need_previous = !PositionAtPicture();
        } else if (seek_pending_ && bound) {
            need_previous = after || cursor_.Position(seek_time_units_) ==
                                         Mp4SampleCursor::Placed::kNeedPrevious;
        }
        if (need_previous) {
            // The step back goes from the segment's listed start: its snapped start may
            // lie in the segment before it, and a step from there would pass over that one
            // (before the first segment, to no segment at all and the stream's end).
            SegmentRef_Env previous;
            client_->PreviousSegment(previous, start);
            if (previous) {
                ReleaseSegment();
                segment = std::move(previous);
                continue;
            }
            // Nothing lies before it: the stream starts here, and so does the seek.
        }
        seek_pending_ = false;
        if (!bound || cursor_.AtEnd()) {
            position_ = start;
            use_next_ = true;
            SendHeld();
            follows_ = false;
            DropUnseen();
            ReleaseSegment();
            idle_timeout_ = 0;
        } else if (pictures) {
            ChoosePictures();
        }
        return true;
    }
}

bool MP4_StreamManager_Impl::PositionAtPicture() {
    const std::int64_t sought = grid_.NearestFrame(SaturatingAdd(grid_.Origin(), seek_time_units_));
    Mp4SampleCursor walk = cursor_;
    walk.MoveTo(0);
    bool found = false;
    std::uint64_t at = 0;
    // By each picture's own frames, not the ones its sample is named for: a key picture
    // decodes frames from its own on (its sample may name an open group's leading picture,
    // or, at a segment's end, one of the next segment's).
    for (; !walk.AtEnd(); walk.Next()) {
        if (walk.Size() == 0 || !IsSync(walk) || plan_[walk.Record()].own_first > sought)
            continue;
        found = true;
        at = walk.Record();
    }
    cursor_.MoveTo(found ? at : 0);
    return found;
}

std::vector<TimedPicture> MP4_StreamManager_Impl::NeighbourPictures(int direction, bool* late) {
    // Read in order, the segment before has been read already. The one after is waited
    // for only where its pictures may lie among the segment's own and so name some of
    // them: where no picture of the segment is shown before its decode time nor after the
    // last one's, every picture of the next (none shown before its decode time either)
    // comes after all of them, and a late next segment holds back none of its frames
    // (its last picture's frames are settled by the next segment's pictures).
    const auto shown_by_own_end = [this]() {
        Mp4SampleCursor walk = cursor_;
        bool any = false;
        std::int64_t last_decode = 0, last_shown = 0;
        for (walk.MoveTo(0); !walk.AtEnd(); walk.Next()) {
            if (walk.Size() == 0) continue;  // no picture
            if (walk.CompositionOffset() < 0) return false;
            const std::int64_t shown = SaturatingAdd(walk.Time(), walk.CompositionOffset());
            last_shown = any ? std::max(last_shown, shown) : shown;
            last_decode = walk.Time();
            any = true;
        }
        return any && last_shown <= last_decode;
    };
    // No picture of the next segment shows before its decode time where none of this
    // one's does: then the samples named before it may be sent while it is late.
    const auto shown_from_decode = [this]() {
        Mp4SampleCursor walk = cursor_;
        for (walk.MoveTo(0); !walk.AtEnd(); walk.Next())
            if (walk.Size() > 0 && walk.CompositionOffset() < 0) return false;
        return true;
    };
    SegmentRef_Env other;
    if (direction < 0) {
        client_->PreviousSegment(other, segment_->start_time);
    } else if (shown_by_own_end()) {
        client_->NeighbourNow(other, segment_->start_time, ISegmentSource::kNext);
    } else if (late != nullptr && shown_from_decode()) {
        client_->NeighbourNow(other, segment_->start_time, ISegmentSource::kNext);
        if (other && other->state == kSegmentLoading &&
            other->start_time > segment_->start_time) {
            *late = true;
            return {};
        }
        if (other && other->state == kSegmentLoading)
            client_->NextSegment(other, segment_->start_time);
    } else {
        client_->NextSegment(other, segment_->start_time);
    }
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    if (!other || (direction < 0) != (other->start_time < segment_->start_time) ||
        other->start_time == segment_->start_time || !SegmentBytes(other, &data, &size))
        return {};
    // Read with the same track: a segment under another map is another stream's.
    SegmentRef_Env map;
    session_->InitSectionFor(map, other->start_time);
    if (map && map.Get() != current_map_) return {};
    Fragment tree(data, size);
    Mp4SampleCursor walk;
    if (!tree.Parse() || !walk.Bind(tree, data, size, other->range_offset, first_decode_time_,
                                    CurrentMapTree(), track_id_) ||
        walk.AtEnd())
        return {};
    // Only a segment decoded directly on that side: times that go back or leave a hole
    // (clips joined, media lost) join nothing.
    const auto decode_span = [](Mp4SampleCursor c, std::int64_t& first, std::int64_t& end) {
        c.MoveTo(0);
        first = c.Time();
        for (; !c.AtEnd(); c.Next()) end = SaturatingAdd(c.Time(), std::int64_t(c.Duration()));
    };
    std::int64_t own_first = 0, own_end = 0, first = 0, end = 0;
    decode_span(cursor_, own_first, own_end);
    decode_span(walk, first, end);
    const std::int64_t slack = RoundedFrame(grid_) / 2;
    const bool joins = direction < 0 ? std::llabs(end - own_first) <= slack
                                     : std::llabs(first - own_end) <= slack;
    if (!joins) return {};
    std::vector<TimedPicture> pictures = PicturesOf(walk, nal_length_size_);
    PlaceStampedKeys(pictures, RoundedFrame(grid_));
    return pictures;
}

void MP4_StreamManager_Impl::PlanPictures(bool again) {
    plan_.assign(cursor_.Count(), PlannedPicture{});
    // Every picture of the segment by its presentation time, among those of the segments
    // decoded before and after it: the decoder gives them out in that order (two at one
    // time: the one decoded later first), each named after the oldest sample not yet named,
    // so the k-th sample decoded names the k-th picture shown (WindowOf).
    std::vector<TimedPicture> pictures = PicturesOf(cursor_, nal_length_size_);
    PlaceStampedKeys(pictures, RoundedFrame(grid_));
    const std::vector<TimedPicture> before_pictures = NeighbourPictures(-1);
    bool late = false;
    const PictureWindow window =
        WindowOf(before_pictures, pictures, NeighbourPictures(1, again ? nullptr : &late));
    if (!again) {
        late_cut_ = late ? LateCut(before_pictures, pictures, window) : -1;
        lost_told_ = false;
    }
    const bool after_last = again ? plan_after_last_ : follows_ && placed_any_ && !seek_pending_;
    // The pictures the samples name, in order of time (the segment's own where no picture
    // of a neighbour lies among them), placed after the picture before (the last one the
    // segment before named) when the segment follows it directly.
    const std::size_t first = window.first_named;
    const std::vector<std::int64_t> times(
        window.times.begin() + static_cast<std::ptrdiff_t>(first),
        window.times.begin() + static_cast<std::ptrdiff_t>(first + pictures.size()));
    // Sent already (the playlist was waited for): its frames stay.
    PictureGrid::Before before = last_picture_;
    before.given = !held_;
    if (again) before = plan_before_;
    plan_after_last_ = after_last;
    plan_before_ = before;
    const PictureGrid::Placement placement = grid_.Place(times, after_last ? &before : nullptr);
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        PlannedPicture& planned = plan_[pictures[k].record];
        planned.first = placement.shown[k].first;
        planned.last = placement.shown[k].last;
        // A picture named by a neighbour's sample shows on its own nearest frame.
        const std::size_t own = window.own[k];
        planned.own_first = own >= first && own < first + pictures.size()
                                ? placement.shown[own - first].first
                                : grid_.NearestFrame(pictures[k].time);
        planned.time = pictures[k].time;
        planned.key = pictures[k].key;
        planned.idr = pictures[k].idr;
        planned.leading = window.leading[k];
    }
    // The picture before (held back) shows on the frames up to the nearer of its and this
    // segment's first picture: fewer or more than its own, or none.
    if (!again) SendHeld(after_last ? placement.before_last + 1 : -1);
    plan_lost_ = placement.lost;
    plan_first_lost_ = placement.first_lost;
    plan_last_ = {};
    if (!times.empty()) plan_last_ = {times.back(), placement.shown.back()};
}

void MP4_StreamManager_Impl::ChoosePictures() {
    // Every sample is named as reading the segments in order names it (PlanPictures), so a
    // segment read after a seek holds the same frames as read in turn (the caches keep
    // samples by frame). After a seek or a segment not read, the pictures start at a key
    // picture (after a seek, the cursor's). An open group's leading pictures (decoded after
    // it, shown before it: they refer to the group before) go too: decoding that starts at
    // the key picture gives none of them out and passes over their names by its count.
    const bool fresh = !follows_;
    const std::uint64_t from = cursor_.Record();
    bool started = !fresh;
    std::int64_t first_sent = -1;
    std::uint64_t last_sent = 0;
    Mp4SampleCursor walk = cursor_;
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next()) {
        if (walk.Size() == 0) continue;  // nothing to decode: never sent
        PlannedPicture& planned = plan_[walk.Record()];
        if (walk.Record() < from || (!started && !planned.key)) continue;
        started = true;
        planned.send = true;
        if (first_sent < 0 || planned.first < first_sent) first_sent = planned.first;
        last_sent = walk.Record();
    }
    // Reported where a hole lies among the pictures sent (after a seek, past the first).
    chosen_fresh_ = fresh;
    TellLost();
    // A segment of which nothing was sent leaves the next one without a picture before.
    placed_any_ = first_sent >= 0;
    if (placed_any_) last_picture_ = plan_last_;
    last_sent_ = placed_any_ ? static_cast<std::int64_t>(last_sent) : -1;
}

void MP4_StreamManager_Impl::TellLost() {
    // Without the late next segment a hole may be where its pictures go.
    if (lost_told_ || plan_lost_ <= 0 || late_cut_ >= 0 || LostWithNext()) return;
    std::int64_t first_sent = -1;
    for (const PlannedPicture& planned : plan_)
        if (planned.send && (first_sent < 0 || planned.first < first_sent)) first_sent = planned.first;
    if (!chosen_fresh_ || (first_sent >= 0 && plan_first_lost_ > first_sent)) {
        lost_told_ = true;
        SendError(kUnitsMissing, segment_->start_time);
    }
}

std::int64_t MP4_StreamManager_Impl::LateCut(const std::vector<TimedPicture>& before,
                                            const std::vector<TimedPicture>& pictures,
                                            const PictureWindow& window) {
    if (pictures.empty()) return -1;
    // Every picture of a next segment that joins this one shows at or after its own
    // decode time, which lies no earlier than this segment's decode end less half a
    // frame: the pictures named before that time are named whatever it holds.
    std::int64_t own_end = 0;
    Mp4SampleCursor walk = cursor_;
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next())
        own_end = SaturatingAdd(walk.Time(), std::int64_t(walk.Duration()));
    const std::int64_t bound = SaturatingAdd(own_end, -(RoundedFrame(grid_) / 2));
    std::size_t settled = 0;
    while (settled < pictures.size() && window.times[window.first_named + settled] < bound)
        ++settled;
    // A sample's frames end where the next named picture shows: the last settled one's
    // are not settled. The cut lies before a picture where every picture fed before it
    // (the segment before's too) shows before every one not fed: the decoder, drained
    // there, gives each out on its own frames.
    std::vector<std::int64_t> later_min(pictures.size() + 1, bound);
    for (std::size_t k = pictures.size(); k-- > 0;)
        later_min[k] = std::min(pictures[k].time, later_min[k + 1]);
    std::int64_t fed_max = std::numeric_limits<std::int64_t>::min();
    for (const TimedPicture& picture : before) fed_max = std::max(fed_max, picture.time);
    std::int64_t cut = -1;
    for (std::size_t k = 0; k < settled; ++k) {
        if (fed_max < later_min[k]) cut = static_cast<std::int64_t>(k);
        fed_max = std::max(fed_max, pictures[k].time);
    }
    if (cut < 0) {
        // No such place: the settled samples go, the decoder keeps what it holds.
        late_clean_ = false;
        return static_cast<std::int64_t>(
            pictures[settled > 0 ? settled - 1 : 0].record);
    }
    late_clean_ = true;
    return static_cast<std::int64_t>(pictures[static_cast<std::size_t>(cut)].record);
}

bool MP4_StreamManager_Impl::Arrived(const SegmentRef_Env& segment, bool tell) {
    if (segment && segment->state == kSegmentLoading) {
        // Looked at again and again, not waited on: a seek or a stop is taken meanwhile
        // (the download keeps its own limits). Past a moment the decoder may give out
        // what it holds (it decodes part of a group again for it).
        idle_timeout_ = LateWait::kPollMs;
        const std::int64_t now = LateWait::NowMs();
        if (late_.PastGrace(now) && tell && late_.TellNow())
            SendToOwner(MSG_STREAM_AWAITS_GROWTH, kLateSegment);
        if (late_.SayNow(now, kLateSegmentAfter.count()))
            client_->TellLate(*segment.Get(), late_.Seconds(now));
        return false;
    }
    if (late_.End()) SendToOwner(MSG_STREAM_GROWS, kLateSegment);
    return true;
}

bool MP4_StreamManager_Impl::EndsClean() const {
    if (kind_ != 2 || !grid_.Valid() || plan_.empty() || last_sent_ < 0) return false;
    std::int64_t own_end = 0;
    Mp4SampleCursor walk = cursor_;
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next())
        own_end = SaturatingAdd(walk.Time(), std::int64_t(walk.Duration()));
    // The next segment's pictures show no earlier than its decode times (none of this
    // one's shows earlier than its own either), from this one's end less half a frame.
    std::int64_t unfed = SaturatingAdd(own_end, -(RoundedFrame(grid_) / 2));
    std::int64_t fed = std::numeric_limits<std::int64_t>::min();
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next()) {
        if (walk.CompositionOffset() < 0) return false;
        const PlannedPicture& planned = plan_[walk.Record()];
        if (!planned.send || walk.Size() == 0) continue;
        if (static_cast<std::int64_t>(walk.Record()) == last_sent_ && held_)
            unfed = std::min(unfed, planned.time);
        else
            fed = std::max(fed, planned.time);
    }
    return fed < unfed;
}

bool MP4_StreamManager_Impl::AwaitLateNext() {
    SegmentRef_Env next;
    client_->NeighbourNow(next, segment_->start_time, ISegmentSource::kNext);
    if (!Arrived(next, late_clean_)) return false;
    next.Release();
    late_cut_ = -1;
    // The samples from the cut on, named with the next segment's pictures; those sent
    // keep their frames (theirs are the same) and the choice of what is sent stays.
    const std::vector<PlannedPicture> chosen = plan_;
    PlanPictures(true);
    for (std::size_t r = 0; r < plan_.size() && r < chosen.size(); ++r)
        plan_[r].send = chosen[r].send;
    if (placed_any_) last_picture_ = plan_last_;
    TellLost();
    return true;
}

bool MP4_StreamManager_Impl::LostWithNext() {
    // Frames only the next segment's pictures can fill (its B pictures, a key picture's
    // leading ones) are lost with that segment when it failed: its failure tells them.
    SegmentRef_Env after;
    client_->NeighbourNow(after, segment_->start_time, ISegmentSource::kNext);
    const bool failed = after && after->state == kSegmentFailed &&
                        after->start_time > segment_->start_time;
    // Or it never came: the playlist stalled, which is told at the stream's end.
    if (!failed && !(stalled_ && !after)) return false;
    return plan_first_lost_ >= grid_.NearestFrame(LaterPicturesFrom(cursor_));
}

std::int64_t MP4_StreamManager_Impl::FrameTime(std::int64_t frame) const {
    return grid_.ScaledTimeOf(frame, timescale_, 10000000);
}

void MP4_StreamManager_Impl::SendSamples() {
    const double ticks = 10000000.0;
    const bool pictures = kind_ == 2 && grid_.Valid();
    while (!cursor_.AtEnd()) {
        if (PendingCount() > 0) return;
        if (pictures && late_cut_ >= 0 &&
            static_cast<std::int64_t>(cursor_.Record()) >= late_cut_ && !AwaitLateNext())
            return;
        const std::int64_t time = SaturatingAdd(cursor_.Time(), edit_shift_);
        std::int64_t duration = static_cast<std::int64_t>(cursor_.Duration());
        // A sound frame lasts its own length: a longer duration holds frames the
        // media lacks, silence.
        if (kind_ == 1 && sound_frame_ != 0 &&
            static_cast<std::uint64_t>(duration) > sound_frame_ + sound_frame_ / 2)
            duration = static_cast<std::int64_t>(sound_frame_);
        const auto ts = static_cast<__int128>(timescale_);
        auto start = static_cast<std::int64_t>(static_cast<__int128>(time) * 10000000 / ts);
        auto end = static_cast<std::int64_t>(static_cast<__int128>(SaturatingAdd(time, duration)) *
                                             10000000 / ts);
        bool send = cursor_.Size() > 0;
        bool hold = false;
        bool unseen = false;
        if (pictures) {
            // Each picture on the frames the grid gives it. The segment's last one sent
            // (it names the last frames) waits for the next segment's pictures: the
            // nearer of it and their first shows on the frames between.
            const PlannedPicture& planned = plan_[cursor_.Record()];
            send = send && planned.send;
            start = FrameTime(planned.first);
            end = FrameTime(planned.last + 1);
            unseen = planned.last < planned.first;
            hold = static_cast<std::int64_t>(cursor_.Record()) == last_sent_ && !unseen;
        }
        if (send && (unseen ? !KeepUnseen() : !SendSample(start, end - start, hold))) {
            SkipUnreadable(segment_->start_time);
            return;
        }
        cursor_.Next();
        if (options_ & kStreamNoPacing) continue;
        if (catching_up_) {
            if (start < seek_time_100ns_) continue;
            catching_up_ = false;
        }
        if (!pacing_) {
            pacing_ = true;
            first_paced_start_ = start;
            timer_.Start();
            continue;
        }
        const double rate = rate_.load();
        const double lead = static_cast<double>(start) - (static_cast<double>(first_paced_start_) +
                                                          timer_.Elapsed() * rate * ticks);
        if (!(lead >= 0.0)) continue;
        const double wait = lead / (rate * 10000.0);
        if (wait > kMaxLeadMs) {
            idle_timeout_ = wait < 1e9 ? static_cast<std::uint32_t>(wait) : 1000000000u;
            return;
        }
    }
    position_ = segment_->start_time;
    use_next_ = true;
    follows_ = placed_any_;  // the next segment's pictures follow this one's
    end_clean_ = pictures && EndsClean();
    ReleaseSegment();
    idle_timeout_ = 0;
}

bool MP4_StreamManager_Impl::SendSample(std::int64_t start, std::int64_t duration, bool hold) {
    // Bytes outside the segment are never copied: the segment is unusable.
    if (!cursor_.DataInside()) return false;
    TK::StreamBuffer_Impl::Handle buffer;
    SendToOwner(MSG_STREAM_NEED_BUFFER, reinterpret_cast<std::uint64_t>(&buffer));
    if (!buffer) return true;  // no buffer: the sample is skipped, time goes on
    const std::uint8_t* data = cursor_.Data();
    const std::uint64_t size = cursor_.Size();
    const std::uint64_t needed =
        convert_nal_ ? StartCodeFormSize(data, size, nal_length_size_) : size;
    buffer->ResetPositions();
    if (!TK::StreamBuffer_Impl::Reserve(buffer, unseen_bytes_.size() + needed + 16)) return true;
    buffer->ResetPositions();
    // Pictures shown on no frame lead the sample: decoded before it, as in the file.
    if (!unseen_bytes_.empty()) {
        std::memcpy(buffer->Data(), unseen_bytes_.data(), unseen_bytes_.size());
        buffer->Commit(unseen_bytes_.size());
    }
    if (convert_nal_) {
        buffer->Commit(ToStartCodeForm(data, size, nal_length_size_, buffer->WritePosition()));
    } else {
        std::memcpy(buffer->WritePosition(), data, size);
        buffer->Commit(size);
    }
    // Sound frames the media lacks inside a segment or between two read in turn (their
    // timestamps leave room for them) are a hole: silent, and reported.
    const std::int64_t half_frame =
        sound_frame_ != 0
            ? static_cast<std::int64_t>(static_cast<__int128>(sound_frame_) * 5000000 / timescale_)
            : 0;
    const bool hole =
        kind_ == 1 && sound_end_ >= 0 && half_frame > 0 && start - sound_end_ >= half_frame;
    if (hole && !sound_gap_ && hole_reported_at_ != segment_->start_time) {
        hole_reported_at_ = segment_->start_time;
        SendError(kUnitsMissing, segment_->start_time);
    }
    if (kind_ == 1 && (sound_gap_ || hole) && sound_end_ >= 0 && start > sound_end_) {
        // The sound of a segment passed over is silence: what follows keeps its place.
        StreamSampleRecord gap;
        gap.start = sound_end_;
        gap.duration = start - sound_end_;
        gap.silent = true;
        SendToOwner(MSG_STREAM_SAMPLE, reinterpret_cast<std::uint64_t>(&gap));
    }
    sound_gap_ = false;
    sound_end_ = start + duration;
    // The sample's flags as the file has them, less the bits that count pictures decoded
    // but not shown or leading ones (its degradation priority there): those count the
    // pictures on no frame its bytes begin with, and a key picture's leading pictures are
    // counted by the plan.
    std::uint32_t flags = (cursor_.Flags() & ~(kSampleHiddenMask | kSampleLeadingMask)) |
                          std::min(unseen_count_, kSampleHiddenMask);
    if (kind_ == 2 && grid_.Valid())
        flags |= plan_[cursor_.Record()].leading << kSampleLeadingShift;
    unseen_bytes_.clear();
    unseen_count_ = 0;
    if (hold) {
        held_ = buffer;
        held_segment_ = segment_;
        held_start_ = start;
        held_duration_ = duration;
        held_flags_ = flags;
        return true;
    }
    StreamSampleRecord record;
    record.start = start;
    record.duration = duration;
    record.buffer = buffer.Get();
    record.flags = flags;
    record.segment = segment_.Get();
    SendToOwner(MSG_STREAM_SAMPLE, reinterpret_cast<std::uint64_t>(&record));
    return true;
}

bool MP4_StreamManager_Impl::KeepUnseen() {
    // Bytes outside the segment are never copied: the segment is unusable.
    if (!cursor_.DataInside()) return false;
    const std::uint8_t* data = cursor_.Data();
    const std::uint64_t size = cursor_.Size();
    const std::size_t at = unseen_bytes_.size();
    if (convert_nal_) {
        unseen_bytes_.resize(at + StartCodeFormSize(data, size, nal_length_size_));
        unseen_bytes_.resize(at +
                             ToStartCodeForm(data, size, nal_length_size_, &unseen_bytes_[at]));
    } else {
        unseen_bytes_.insert(unseen_bytes_.end(), data, data + size);
    }
    ++unseen_count_;
    return true;
}

void MP4_StreamManager_Impl::DropUnseen() {
    unseen_bytes_.clear();
    unseen_count_ = 0;
}

void MP4_StreamManager_Impl::SendHeld(std::int64_t until_frame) {
    if (!held_) return;
    StreamSampleRecord record;
    record.start = held_start_;
    record.duration = held_duration_;
    if (until_frame >= 0) record.duration = FrameTime(until_frame) - held_start_;
    if (record.duration <= 0) {
        // Nearer to no frame than the next segment's first picture: decoded before it,
        // shown on none (its own unseen pictures with it).
        const std::uint8_t* bytes = held_->Data();
        unseen_bytes_.insert(unseen_bytes_.end(), bytes, bytes + held_->Length());
        unseen_count_ += 1 + (held_flags_ & kSampleHiddenMask);
        held_ = nullptr;
        held_segment_.Release();
        return;
    }
    record.buffer = held_.Get();
    record.flags = held_flags_;
    record.segment = held_segment_.Get();
    SendToOwner(MSG_STREAM_SAMPLE, reinterpret_cast<std::uint64_t>(&record));
    held_ = nullptr;
    held_segment_.Release();
}

void MP4_StreamManager_Impl::AtListedEnd() {
    // Stalled already while the last segment waited for the next one to be listed.
    if (std::exchange(stalled_, false)) {
        EndWithError(growth_.StallCause(), position_);
        return;
    }
    std::uint32_t wait_ms = 0;
    switch (growth_.AtEnd(*session_, wait_ms)) {
        case PlaylistGrowth::Step::kGrown:
            idle_timeout_ = 0;
            return;
        case PlaylistGrowth::Step::kWait:
            // The reader has the last picture while the playlist may grow.
            SendHeld();
            if (!seek_pending_ && growth_.FirstWait()) SendToOwner(MSG_STREAM_AWAITS_GROWTH, 0);
            idle_timeout_ = wait_ms;
            return;
        case PlaylistGrowth::Step::kStalled:
            EndWithError(growth_.StallCause(), position_);
            return;
        case PlaylistGrowth::Step::kEnded:
            finished_ = true;
            EndOfStream();
            return;
    }
}

bool MP4_StreamManager_Impl::AwaitsListing(const SegmentRef_Env& segment) {
    // A segment not yet listed is no hole: the frames it fills come once it is listed.
    // Without the wait the segment's pictures would be named without it, and the frames
    // between told missing from the media.
    if (kind_ != 2 || !grid_.Valid() || segment->state != kSegmentLoaded || stalled_ ||
        session_->Ended())
        return false;
    SegmentRef_Env after;
    client_->NeighbourNow(after, segment->start_time, ISegmentSource::kNext);
    if (after || !LeavesFramesToNext(*segment.Get())) return false;
    std::uint32_t wait_ms = 0;
    switch (growth_.AtEnd(*session_, wait_ms)) {
        case PlaylistGrowth::Step::kGrown:
            idle_timeout_ = 0;
            return true;
        case PlaylistGrowth::Step::kWait:
            idle_timeout_ = wait_ms;
            return true;
        case PlaylistGrowth::Step::kStalled:
            // Nothing more comes: the segment is read as the last one, and the frames only
            // the next could fill are lost with the stall, told at the end.
            stalled_ = true;
            break;
        case PlaylistGrowth::Step::kEnded:
            break;  // the last segment: its pictures are all there are
    }
    return false;
}

bool MP4_StreamManager_Impl::LeavesFramesToNext(const Segment_Impl& segment) {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    if (!segment.data_buffer) return false;
    data = segment.data_buffer->Data();
    size = segment.data_buffer->Length();
    // Read with the map it is read with; under another, TakeSegment decides.
    SegmentRef_Env map;
    session_->InitSectionFor(map, segment.start_time);
    if (map && map.Get() != current_map_) return false;
    Fragment tree(data, size);
    Mp4SampleCursor walk;
    if (!tree.Parse() || !walk.Bind(tree, data, size, segment.range_offset, first_decode_time_,
                                    CurrentMapTree(), track_id_) ||
        walk.AtEnd())
        return false;
    const std::int64_t earliest_later = LaterPicturesFrom(walk);
    std::vector<TimedPicture> pictures = PicturesOf(walk, nal_length_size_);
    const std::int64_t frame = RoundedFrame(grid_);
    if (frame <= 0) return false;
    PlaceStampedKeys(pictures, frame);
    std::vector<std::int64_t> times;
    for (const TimedPicture& picture : pictures) times.push_back(picture.time);
    std::sort(times.begin(), times.end());
    // A frame between two pictures, at or after that point.
    for (std::size_t k = 1; k < times.size(); ++k)
        if (2 * (times[k] - times[k - 1]) > 3 * frame &&
            2 * (times[k] - frame - earliest_later) >= -frame)
            return true;
    return false;
}

void MP4_StreamManager_Impl::SendError(std::uint32_t code, double start,
                                       const Segment_Impl* segment) {
    StreamSegmentError* error = MakeSegmentError(code, kind_, index_, start, segment);
    std::uint32_t result = 0;
    if (owner_) {
        owner_->Send(MSG_STREAM_SEGMENT_ERROR, reinterpret_cast<std::uint64_t>(error), 0, &result);
    } else {
        error->Release();
    }
}

void MP4_StreamManager_Impl::PassOver(const Segment_Impl& failed) {
    SendHeld();
    // A gap the playlist announces (EXT-X-GAP) is told as such: its frames are lost.
    const std::uint32_t cause = failed.error ? failed.error : kSegmentLoadFailed;
    SendError(failed.gap ? kSegmentMarkedGap : cause, failed.start_time, &failed);
    // A seek that landed in it goes on from the next segment's start.
    seek_pending_ = false;
    sound_gap_ = true;
    follows_ = false;
    DropUnseen();
    position_ = failed.start_time;
    use_next_ = true;
    idle_timeout_ = 0;
}

void MP4_StreamManager_Impl::SkipUnreadable(double start, std::uint32_t code) {
    // A segment that came but cannot be read (cut short, damaged) is lost as a failed
    // download is: reported, and reading goes on with the next segment.
    SendHeld();
    SendError(code, start);
    ReleaseSegment();
    seek_pending_ = false;
    sound_gap_ = true;
    follows_ = false;
    DropUnseen();
    position_ = start;
    use_next_ = true;
    idle_timeout_ = 0;
}

void MP4_StreamManager_Impl::EndWithError(std::uint32_t code, double start) {
    SendHeld();
    SendError(code, start);
    ReleaseSegment();
    finished_ = true;
    EndOfStream();
}

void MP4_StreamManager_Impl::EndOfStream() {
    SendHeld();
    StreamSampleRecord record;
    SendToOwner(MSG_STREAM_SAMPLE, reinterpret_cast<std::uint64_t>(&record));
    idle_timeout_ = kWaitForever;
}

const Fragment* MP4_StreamManager_Impl::CurrentMapTree() const {
    for (const HeldMap& held : later_maps_)
        if (held.segment.Get() == current_map_) return held.tree.get();
    return init_tree_.get();
}

void MP4_StreamManager_Impl::ReleaseSegment() {
    cursor_.Clear();
    tree_.reset();
    segment_.Release();
}

}  // namespace HLS
