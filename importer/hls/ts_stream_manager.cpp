#include "importer/hls/ts_stream_manager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "importer/hls/ts_stream_inspector.h"

namespace HLS {

namespace {

constexpr std::uint32_t kStreamingWaitMs = 10;
constexpr double kLongWaitMs = 100.0;
// A late next segment: how long the feed waits at the cut before the owner is told, and
// how often the segment is looked at meanwhile (the thread stays free for a seek or stop).

// The clock's reading at playlist time 0 when reading starts with a later segment (the
// ones before it are gaps): its first unit's stamp less its playlist time.
std::uint64_t StampAtZero(std::uint64_t stamp, double start_time) {
    constexpr std::uint64_t kWrap = 1ull << 33;
    const auto ticks = static_cast<std::uint64_t>(std::llround(start_time * 90000.0)) % kWrap;
    return (stamp + kWrap - ticks) % kWrap;
}

const std::uint8_t* SegmentBytes(const Segment_Impl& segment, std::int64_t& length) {
    length = 0;
    if (segment.state != kSegmentLoaded || !segment.data_buffer) return nullptr;
    length = static_cast<std::int64_t>(segment.data_buffer->Length());
    return segment.data_buffer->Data();
}

}  // namespace

TS_StreamManager_Impl::TS_StreamManager_Impl(SessionManager_Impl* session, std::uint32_t options)
    : session_(CountedRef<SessionManager_Impl>::Adopt(session)),
      client_(session->CreateClient()),
      kind_(client_->MediaKind()),
      index_(client_->RenditionIndex()),
      options_(options) {}

TS_StreamManager_Impl::~TS_StreamManager_Impl() {
    paused_ = true;
    // A thread waiting for a late segment ends once its load is cancelled.
    if (session_ && client_) session_->CancelLoadsFor(client_.Get());
    TK::MessageQueueThread::Stop();
    DropAssembly();
    segment_.Release();
    read_.Release();
    DPIPEL::CountedBytes::Release(config_);
    config_ = nullptr;
    session_->RemoveClient(client_.Get());
    client_.Reset();
    session_.Reset();
}

void TS_StreamManager_Impl::Start(std::uint32_t& result, TK::IBaseMessageQueue* owner,
                                  bool start_playing) {
    result = kStreamSuccess;
    owner_ = owner;
    TellLateSegments(*client_, owner);
    RestartParsers();
    FirstSegmentPastGaps(*client_, segment_);
    segment_bytes_ = segment_ ? SegmentBytes(*segment_.Get(), to_feed_) : nullptr;
    if (segment_bytes_ == nullptr) {
        // A failed download holds no bytes: it is no start.
        result = SegmentFailure(segment_ ? segment_->error : 0);
        ReportFirstSegmentFailure(owner_, result, kind_, index_, segment_.Get());
        segment_.Release();
        to_feed_ = 0;
        return;
    }
    position_ = 0.0;
    fed_ = 0;
    if ((options_ & kStreamPrepare) != 0) {
        if (kind_ == 2) {
            result = PrepareVideo();
            if (result != kStreamSuccess) return;
        } else if (kind_ == 1) {
            PrepareAudio();
            if (!adts_seen_ && other_sound_ != 0) {
                // Sound, but not in a coding that is decoded: refused by its name.
                result = other_sound_;
                segment_.Release();
                segment_bytes_ = nullptr;
                to_feed_ = 0;
                return;
            }
            PlaceSound();
            if (adts_seen_) MeasureLength();
        }
    }
    half_frame_ = double(grid_.denominator) / (2.0 * double(grid_.numerator));
    RestartParsers();
    if (segment_->start_time > 0.0) {
        // Reading begins at 0 with the gaps before this segment, passed over as any is.
        segment_.Release();
        segment_bytes_ = nullptr;
        to_feed_ = 0;
        seek_pending_ = true;
    } else {
        // The first segment's pictures take their frames as every later one's do, by
        // their presentation timestamps: decode timestamps may be missing (each then
        // equals its PTS, which goes back and forth with B pictures).
        TakeSlots(*segment_.Get());
    }
    if (!start_playing) paused_ = true;
    StreamThread::Start(nullptr);
}

void TS_StreamManager_Impl::Stop() {
    paused_ = true;
    if (session_ && client_) session_->CancelLoadsFor(client_.Get());
    TK::MessageQueueThread::Stop();
    DropAssembly();
}

void TS_StreamManager_Impl::SetRate(double rate) {
    PostRate(rate);
}

double TS_StreamManager_Impl::GetDuration() {
    const double own = duration_known_ ? corrected_duration_ : client_->GetDuration();
    // Sound lasts to where its last unit ends on the picture's time line.
    return kind_ == 1 ? std::max(0.0, own + sound_shift_seconds_) : own;
}

void TS_StreamManager_Impl::Pause() {
    PostPause();
}

void TS_StreamManager_Impl::Resume() {
    PostResume();
}

void TS_StreamManager_Impl::Seek(double seconds) {
    // Nobody would take the message of a thread that is not running.
    if (THREADBASE::State() != QXLibrary::WorkerHandshake::kRunning) return;
    std::uint32_t result = 0;
    Send(MSG_STREAM_SEEK, DoubleBits(seconds), 0, &result);
}

IVideoStreamInspector* TS_StreamManager_Impl::CreateVideoInspector() {
    auto* inspector = new TS_VideoStreamInspector_Impl(this);
    inspector->AddRef();
    return inspector;
}

IAudioStreamInspector* TS_StreamManager_Impl::CreateAudioInspector() {
    auto* inspector = new TS_AudioStreamInspector_Impl(this);
    inspector->AddRef();
    return inspector;
}

void TS_StreamManager_Impl::RestartParsers() {
    MPEG::MpegTransportParser::Reset();
    MPEG::MpegPESParser::Restart();
    // The parameter sets stay known: a segment cut anywhere need not repeat them, and
    // its slices' headers tell where its pictures begin.
    MPEG::MPEG4AVCParser::Reset(2, 0);
    MPEG::MPEG4AVCParser::ResetStartCodeScanner();
    unit_starts_.Reset();
    picture_order_.Reset();
    pes_begun_ = false;
    pes_sliced_ = false;
    pes_began_unit_ = false;
    joining_ = false;
    MPEG::MPEG4ADTSParser::Reset();
    unit_whole_ = true;
    packet_field_ = kStuffingOnly;
    packet_payload_ = 0;
    packet_at_ = last_packet_at_ = -1;
    packet_began_unit_ = false;
    chunk_ = nullptr;
    chunk_length_ = chunk_taken_ = 0;
}

void TS_StreamManager_Impl::FeedWhole(const Segment_Impl& segment,
                                      bool (*more)(const TS_StreamManager_Impl&)) {
    std::int64_t length = 0;
    const std::uint8_t* bytes = SegmentBytes(segment, length);
    feed_end_ = length;
    for (std::int64_t at = 0; at < length && more(*this); at += kPrepareChunk) {
        feed_base_ = at;
        MpegTransportParser::Feed(bytes + at, static_cast<std::int32_t>(std::min<std::int64_t>(
                                                  kPrepareChunk, length - at)));
    }
}

void TS_StreamManager_Impl::ReadVideoConfig(const Segment_Impl& segment) {
    std::int64_t length = 0;
    const std::uint8_t* bytes = SegmentBytes(segment, length);
    for (std::int64_t at = 0; at < length; at += kPrepareChunk) {
        if (scanner_.Sps().Complete() && scanner_.Pps().Complete()) break;
        scanner_.Feed(bytes + at, static_cast<std::int32_t>(
                                      std::min<std::int64_t>(kPrepareChunk, length - at)));
    }
    std::vector<std::uint8_t> config;
    if (scanner_.Sps().Complete()) {
        config.assign(scanner_.Sps().Data(), scanner_.Sps().Data() + scanner_.Sps().Length());
        if (scanner_.Pps().Complete()) {
            config.insert(config.end(), scanner_.Pps().Data(),
                          scanner_.Pps().Data() + scanner_.Pps().Length());
        }
    }
    DPIPEL::CountedBytes::Release(config_);
    config_ = DPIPEL::CountedBytes::Make(config.data(), std::int64_t(config.size()));
    config_message_ = MSG_STREAM_VIDEO_CONFIG;
}

std::uint32_t TS_StreamManager_Impl::PrepareVideo() {
    {
        // The first segment says which video it holds and, when the playlist declares
        // no frame rate, the rate its own timing gives.
        auto probe = CountedRef<TS_VideoStreamInspector_Impl>::Adopt(
            static_cast<TS_VideoStreamInspector_Impl*>(CreateVideoInspector()));
        std::uint32_t inspected = 0;
        probe->Inspect(inspected);
        if (inspected != kStreamSuccess || !probe->HasH264()) {
            if (inspected == kStreamSuccess && probe->OtherVideo() != 0) return probe->OtherVideo();
            // Bytes that are no transport stream at all (an error page, random bytes)
            // are named as such.
            if (!LooksLikeTransportStream(segment_bytes_, to_feed_)) return kNotTransportStream;
            return inspected != kStreamSuccess ? inspected : kUnsupportedMedia;
        }
        // Without a sequence parameter set no picture has a size or can be decoded: the
        // video is there, and refused with its cause rather than left out.
        if (probe->GetWidth() == 0 || probe->GetHeight() == 0) return kNoSequenceParameters;
        std::uint64_t duration = 0;
        if (!probe->GetFrameDuration(duration) || duration == 0) {
            ReportNoFrameRate(owner_, index_, segment_.Get(), probe->Findings());
            return kNoFrameRate;
        }
        grid_ = {probe->GetTimeScale(), duration};
    }
    ReadVideoConfig(*segment_.Get());
    TakeOrigin();
    MeasureLength();
    return kStreamSuccess;
}

void TS_StreamManager_Impl::TakeOrigin() {
    mode_ = Mode::kCountOnly;
    starts_ = 0;
    RestartParsers();
    FeedWhole(*segment_.Get(), [](const TS_StreamManager_Impl& m) { return m.starts_ == 0; });
    constexpr std::uint64_t kWrap = 1ull << 33;
    reorder_delay_ = (last_pts_ + kWrap - last_dts_) % kWrap;
    if (reorder_delay_ >= kWrap / 2) reorder_delay_ = 0;
    origin_ = start_origin_ = StampAtZero(segment_stamp_, segment_->start_time);
    origin_known_ = starts_ > 0 && segment_stamp_known_;
    mode_ = Mode::kStream;
    RestartParsers();
    starts_ = 0;
    // After gaps at the start the first key picture read counts where it shows.
    if (!origin_known_ || segment_->start_time > 0.0) return;
    // Frame 0 is the first picture's time, the earliest the first segment shows: its first
    // unit's own where decoding begins at a key picture, but a stream taken up mid-way may
    // begin with a picture shown after pictures decoded after it.
    const SegmentMedia head = Measure(*segment_.Get());
    if (!head.shown || !head.stamped) return;
    const std::uint64_t delay = (head.shown_first + kWrap - head.stamp) % kWrap;
    if (delay < reorder_delay_) reorder_delay_ = delay;
}

std::uint64_t TS_StreamManager_Impl::ListedFrame(double seconds) const {
    return static_cast<std::uint64_t>(
        std::floor((seconds + half_frame_) * double(grid_.numerator) / double(grid_.denominator)));
}

void TS_StreamManager_Impl::PrepareAudio() {
    mode_ = Mode::kNoCopy;
    FeedWhole(*segment_.Get(), [](const TS_StreamManager_Impl& m) { return !m.adts_seen_; });
    // The first frame's timestamp is the origin of the audio clock.
    origin_ = start_origin_ = StampAtZero(segment_stamp_, segment_->start_time);
    origin_known_ = adts_seen_ && segment_stamp_known_;
    mode_ = Mode::kStream;
    RestartParsers();
    starts_ = 0;
    if (adts_seen_) {
        config_message_ = MSG_STREAM_AUDIO_CONFIG;
        DPIPEL::CountedBytes::Release(config_);
        config_ = DPIPEL::CountedBytes::Make(audio_config_, 2);
    }
}

void TS_StreamManager_Impl::PlaceSound() {
    constexpr double kStampsPerSecond = 90000.0;
    double offset = 0.0;
    // Without a picture (or a timestamp) to measure from, the sound's own first unit
    // is the start.
    if (!origin_known_ ||
        !SoundOffset({double(origin_) / kStampsPerSecond, true}, picture_, offset))
        return;
    sound_shift_seconds_ = offset;
    sound_shift_ = std::llround(offset * 10000000.0);
    sound_placed_ = true;
}

bool TS_StreamManager_Impl::OnIdle() {
    if (paused_ || finished_) {
        SetIdleTimeout(kWaitForever);
        return true;
    }
    SetIdleTimeout(kStreamingWaitMs);
    if (!segment_) {
        const Take taken = TakeSegment();
        if (taken != Take::kReady) return taken == Take::kWait;
    }
    if (at_cut_) return WaitAtCut();
    if (cut_ == 0 && fed_ == 0 && !joining_) {
        // None of the segment's units can go before the late next segment comes.
        at_cut_ = true;
    } else {
        finished_sample_ = false;
        FeedStep();
    }
    if (at_cut_) {
        // Every unit before the cut is sent, the last one with the frames it shows on. A
        // picture shown on no frame left in the sample being gathered is not: the owner is
        // then not told that all it holds may be given out.
        cut_clean_ = parts_.empty();
        SendHeldAlone();
        return WaitAtCut();
    }
    if (to_feed_ == 0 && !joining_) {
        const Rest rest = StartRest();
        if (rest == Rest::kWait) return true;
        if (rest == Rest::kStarted) return false;
    }
    if (to_feed_ == 0) {
        join_.Release();
        join_length_ = 0;
        // A segment that held no unit at all (damaged), or whose bytes end inside a
        // transport packet, ended before the next one began.
        read_end_cut_ = starts_ == 0 || BytesCut();
        read_end_clean_ = shown_by_end_ && !read_end_cut_;
        read_end_whole_ = !read_end_cut_ && !segment_cut_;
        FinishSample(true);
        read_start_ = segment_->start_time;
        read_listed_end_ =
            (starts_ > 0 ? segment_base_ : first_frame_) + ListedFrame(segment_->duration);
        follows_read_ = true;
        read_ = segment_;
        segment_.Release();
        segment_bytes_ = nullptr;
        return false;
    }
    bool may_wait = true;
    Pace(may_wait);
    return may_wait;
}

TS_StreamManager_Impl::Rest TS_StreamManager_Impl::StartRest() {
    // Pictures: where the slots were taken with it. Sound has no slots: the next segment
    // is looked at from the idle steps until it has come (or failed), so that the last
    // frame is whole or cut alike whenever it comes.
    if (kind_ != 2 && PesGoesOn()) {
        client_->NeighbourNow(join_, segment_->start_time, ISegmentSource::kNext);
        if (join_ && join_->start_time > segment_->start_time &&
            join_->state == kSegmentLoading) {
            SetIdleTimeout(LateWait::kPollMs);
            SayLate(join_);
            join_.Release();
            return Rest::kWait;
        }
        if (late_.End()) SendOwner(MSG_STREAM_GROWS, kLateSegment);
        join_length_ =
            join_ && join_->start_time > segment_->start_time ? RestLength(*join_.Get()) : 0;
    }
    if (join_length_ == 0 || !join_ || !join_->data_buffer) return Rest::kNone;
    // Fed on from the next segment's start, as the rest of the segment's own bytes.
    joining_ = true;
    segment_bytes_ = join_->data_buffer->Data();
    fed_ = 0;
    to_feed_ = join_length_;
    return Rest::kStarted;
}

TS_StreamManager_Impl::Take TS_StreamManager_Impl::TakeSegment() {
    SegmentRef_Env next;
    const bool seeking = seek_pending_;
    seek_pending_ = false;
    client_->GetSegment(next, position_, seeking ? ISegmentSource::kAt : ISegmentSource::kNext,
                        false);
    if (next && next->state == kSegmentLoading) {
        // Looked at again from the idle steps, not waited on: a seek or a stop is taken
        // meanwhile (the download keeps its own limits).
        seek_pending_ = seeking;
        SetIdleTimeout(LateWait::kPollMs);
        SayLate(next);
        if (!seeking && follows_read_ && read_end_clean_ && late_.PastGrace(LateWait::NowMs()) &&
            late_.TellNow())
            SendOwner(MSG_STREAM_AWAITS_GROWTH, kLateSegment);
        return Take::kWait;
    }
    if (late_.End()) SendOwner(MSG_STREAM_GROWS, kLateSegment);
    if (!next) {
        std::uint32_t wait_ms = 0;
        switch (growth_.AtEnd(*session_, wait_ms)) {
            case PlaylistGrowth::Step::kGrown:
                seek_pending_ = seeking;  // the seek's segment may be among the new ones
                return Take::kAgain;
            case PlaylistGrowth::Step::kWait:
                seek_pending_ = seeking;
                if (!seeking && growth_.FirstWait()) {
                    SendHeldAlone();
                    SendOwner(MSG_STREAM_AWAITS_GROWTH, 0);
                }
                SetIdleTimeout(wait_ms);
                return Take::kWait;
            case PlaylistGrowth::Step::kStalled:
                SendHeldAlone();
                SendOwner(MSG_STREAM_SEGMENT_ERROR,
                          reinterpret_cast<std::uint64_t>(
                              MakeSegmentError(growth_.StallCause(), kind_, index_, position_)));
                break;
            case PlaylistGrowth::Step::kEnded:
                // Media that runs past its listed length: a seek beyond the listing
                // lies in the last segment, if anywhere.
                if (seeking) client_->LastSegment(next);
                if (next && next->start_time < position_) break;
                next.Release();
                EndOfStream();
                return Take::kWait;
        }
        if (!next) {
            EndOfStream();
            return Take::kWait;
        }
    }
    if (growth_.Reset()) SendOwner(MSG_STREAM_GROWS, 0);
    if (seeking) LocateSeek(next, ListedFrame(position_));
    if (next->state == kSegmentFailed) {
        const double t = next->start_time;
        // Reported, then passed over: the next step asks for the one after it. The unit
        // before the gap keeps its own length; what follows keeps its place.
        SendHeldAlone();
        // The segment read before it ended inside a unit whose rest this one held: that
        // unit is lost with it, told by the segment it began in. One whose last picture
        // merely fills its last packet, judged whole, lost nothing.
        if (follows_read_ && read_end_cut_ && !read_end_whole_ && kind_ == 2)
            ReportHole(kMediaEndsEarly, read_start_);
        position_ = t;
        follows_read_ = false;
        // A gap the playlist announces (EXT-X-GAP) is told as such: its frames are lost.
        const std::uint32_t code = next->gap ? kSegmentMarkedGap : next->error;
        SendOwner(MSG_STREAM_SEGMENT_ERROR, reinterpret_cast<std::uint64_t>(MakeSegmentError(
                                                code, kind_, index_, t, next.Get())));
        return Take::kAgain;
    }
    if (next->state != kSegmentLoaded) return Take::kWait;  // asked again next step
    if (seeking) ReportSeekHole(*next.Get(), ListedFrame(position_));
    const double t = next->start_time;
    position_ = t;
    first_frame_ = ListedFrame(t);
    place_by_listing_ = seeking && clock_restarts_;
    TakeSlots(*next.Get());
    // Kept through a cut: the slots are taken again against it when the next one comes.
    if (cut_ == kNoCut) read_.Release();
    current_follows_read_ = std::exchange(follows_read_, false) && !seeking;
    segment_ = next;
    segment_bytes_ = SegmentBytes(*segment_.Get(), to_feed_);
    fed_ = 0;
    starts_ = 0;
    RestartParsers();
    return Take::kReady;
}

void TS_StreamManager_Impl::SayLate(const SegmentRef_Env& segment) {
    const std::int64_t now = LateWait::NowMs();
    late_.PastGrace(now);  // counts from the first look
    if (late_.SayNow(now, kLateSegmentAfter.count()))
        client_->TellLate(*segment.Get(), late_.Seconds(now));
}

bool TS_StreamManager_Impl::WaitAtCut() {
    SegmentRef_Env next;
    client_->NeighbourNow(next, segment_->start_time, ISegmentSource::kNext);
    if (next && next->start_time > segment_->start_time && next->state == kSegmentLoading) {
        SetIdleTimeout(LateWait::kPollMs);
        SayLate(next);
        if (cut_clean_ && late_.PastGrace(LateWait::NowMs()) && late_.TellNow())
            SendOwner(MSG_STREAM_AWAITS_GROWTH, kLateSegment);
        return true;
    }
    next.Release();
    if (late_.End()) SendOwner(MSG_STREAM_GROWS, kLateSegment);
    ResumeAfterCut();
    return false;
}

void TS_StreamManager_Impl::ResumeAfterCut() {
    const std::size_t cut = std::min(cut_, slots_.size());
    const std::vector<std::int64_t> slots(slots_.begin(), slots_.begin() + std::ptrdiff_t(cut));
    const std::vector<std::uint64_t> spans(spans_.begin(), spans_.begin() + std::ptrdiff_t(cut));
    const std::vector<std::uint32_t> leads(
        leads_.begin(), leads_.begin() + std::ptrdiff_t(std::min(cut, leads_.size())));
    at_cut_ = false;
    // Whatever the next segment holds now (loaded, failed or gone), as when it was there.
    TakeSlots(*segment_.Get(), false);
    // The units sent keep the places they were sent with.
    for (std::size_t k = 0; k < cut && k < slots_.size(); ++k) {
        slots_[k] = slots[k];
        spans_[k] = spans[k];
    }
    for (std::size_t k = 0; k < leads.size() && k < leads_.size(); ++k) leads_[k] = leads[k];
    read_.Release();
    RestartParsers();
    segment_bytes_ = SegmentBytes(*segment_.Get(), to_feed_);
    fed_ = 0;
    starts_ = 0;
    skipped_tail_.clear();
    resume_at_ = cut > 0 ? cut : kNoCut;
    mode_ = cut > 0 ? Mode::kNoCopy : Mode::kStream;
}

void TS_StreamManager_Impl::ForgetCut() {
    if (late_.End()) SendOwner(MSG_STREAM_GROWS, kLateSegment);
    cut_ = kNoCut;
    at_cut_ = false;
    late_next_ = false;
    resume_at_ = kNoCut;
    skipped_tail_.clear();
    mode_ = Mode::kStream;
}

void TS_StreamManager_Impl::EndOfStream() {
    finished_ = true;
    read_.Release();
    EndCutShort();
    SendHeldAlone();
    StreamSampleRecord end;
    SendOwner(MSG_STREAM_SAMPLE, reinterpret_cast<std::uint64_t>(&end));
}

void TS_StreamManager_Impl::FeedStep() {
    feed_end_ = fed_ + to_feed_;
    while (to_feed_ > 0 && !finished_sample_) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kStreamChunk, to_feed_));
        feed_base_ = fed_;
        MpegTransportParser::Feed(segment_bytes_ + fed_, n);
        fed_ += n;
        to_feed_ -= n;
    }
}

void TS_StreamManager_Impl::Pace(bool& may_wait) {
    if ((options_ & kStreamNoPacing) != 0) {
        may_wait = false;
        return;
    }
    if (!pacing_) return;
    const double rate = rate_.load();
    const double ahead =
        double((sent_ - paced_from_) * grid_.denominator * 10000000ull / grid_.numerator);
    const double lead = ahead - timer_.Elapsed() * rate * 10000000.0;
    if (lead <= 0) {
        may_wait = false;
        return;
    }
    const double wait_ms = lead / (rate * 10000.0);
    if (wait_ms > kLongWaitMs) SetIdleTimeout(static_cast<std::uint32_t>(wait_ms));
}

void TS_StreamManager_Impl::HandleMessage(std::uint32_t& result, std::int32_t type,
                                          std::uint64_t p1, std::uint64_t) {
    result = kStreamSuccess;
    if (HandlePlayback(type, p1)) return;
    switch (type) {
        case MSG_STREAM_SEEK:
            // The sound for time t lies at t less its offset in its own playlist.
            position_ = std::max(0.0, BitsDouble(p1) - sound_shift_seconds_);
            // The clock the segments are found and placed by is the first segment's
            // (where the timestamps start again, the listing places the seek's segment).
            origin_ = start_origin_;
            place_by_listing_ = false;
            finished_ = false;
            seek_pending_ = true;
            placed_until_ = next_index_ = 0;
            follows_read_ = current_follows_read_ = false;
            random_access_read_ = false;
            pacing_ = false;
            ForgetCut();
            segment_.Release();
            read_.Release();
            join_.Release();
            join_length_ = 0;
            joining_ = false;
            segment_bytes_ = nullptr;
            to_feed_ = 0;
            DropAssembly();
            SendOwner(MSG_STREAM_FLUSHED, 0);
            break;
        default:
            break;
    }
}

void TS_StreamManager_Impl::SendOwner(std::int32_t type, std::uint64_t p1) {
    std::uint32_t result = 0;
    if (owner_ != nullptr) {
        owner_->Send(type, p1, 0, &result);
    } else if (type == MSG_STREAM_SEGMENT_ERROR) {
        reinterpret_cast<StreamSegmentError*>(p1)->Release();
    } else if (type == MSG_STREAM_VIDEO_CONFIG || type == MSG_STREAM_AUDIO_CONFIG) {
        DPIPEL::CountedBytes::Release(reinterpret_cast<DPIPEL::CountedBytes*>(p1));
    }
}

}  // namespace HLS
