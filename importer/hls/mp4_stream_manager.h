#pragma once
// The stream manager of a rendition whose segments are fragmented MP4: reads the
// initialisation section once, then each media segment's track run, and sends every
// sample timed by the fragments' own decode times, H.264 turned into start-code form,
// at real-time pace scaled by a rate (or as fast as the owner takes them). Sound is
// placed by its decode times through its track's edit list: time 0 is where the clip's
// first picture shows.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "formats/mp4/mp4_box.h"
#include "formats/mp4/mp4_sample_cursor.h"
#include "framework/core/logx.h"
#include "importer/base/counted_bytes.h"
#include "importer/hls/fragment_pictures.h"
#include "importer/hls/late_wait.h"
#include "importer/hls/picture_grid.h"
#include "importer/hls/playlist_growth.h"
#include "importer/hls/sound_placement.h"
#include "importer/hls/stream_manager.h"
#include "importer/hls/stream_thread.h"
#include "importer/hls/stream_timing.h"
#include "importer/net/segment_source.h"
#include "toolkit/message_queue.h"
#include "toolkit/timer.h"

namespace HLS {

class SessionManager_Impl;
class SessionClient_Impl;

class MP4_StreamManager_Impl final : public IStreamManager,
                                     public StreamThread,
                                     public QXLibrary::QXLOGX,
                                     public ISoundPlacement {
public:
    // Takes over the caller's reference to the session and asks it for a client of its
    // own, which is the segment source.
    MP4_StreamManager_Impl(CountedRef<SessionManager_Impl> session, std::uint32_t options);
    ~MP4_StreamManager_Impl() override;

    // Before Start: where the clip's first picture lies on the presentation's clock
    // (seconds of the movie time line, or a transport stream's PTS). Sound is placed
    // relative to it; without it, relative to the sound's own first shown sample.
    void SetPictureStart(const PresentationTime& picture) override { picture_ = picture; }
    bool PlacedOffset(double& seconds) const override {
        seconds = placed_offset_;
        return sound_placed_;
    }

    void Start(std::uint32_t& result, TK::IBaseMessageQueue* owner, bool start_playing) override;
    // Ends the thread (both the manager's and the thread's Stop).
    void Stop() override;
    void SetRate(double rate) override;
    double GetDuration() override;
    void Pause() override;
    void Resume() override;
    void Seek(double seconds) override;
    IVideoStreamInspector* CreateVideoInspector() override;
    IAudioStreamInspector* CreateAudioInspector() override;

    bool OnIdle() override;
    void HandleMessage(std::uint32_t& result, std::int32_t type, std::uint64_t p1,
                       std::uint64_t p2) override;

    // For the inspectors: the segment source, the initialisation tree and its boxes
    // (valid after a successful Start, while the manager lives).
    ISegmentSource& Source();
    const Fragment* InitTree() const { return init_tree_.get(); }
    // The initialisation section's track the stream reads (the one of its kind), and the
    // track_ID its fragments are read by (0: each moof's first traf).
    const BaseBox* Track() const { return trak_; }
    std::uint32_t FragmentTrack() const { return track_id_; }
    const MediaHeaderBox* MediaHeader() const { return mdhd_; }
    const TrackHeaderBox* TrackHeader() const { return tkhd_; }
    // Pictures: the host's grid as a clock and a whole frame of it (the track's
    // timescale times the frame's denominator; 1001 a frame of 30000 for 29.97 at a
    // clock of 1000 or 600, as the track's own for 3003 of 90000); false when the
    // rendition gives no rate.
    bool PictureClock(std::uint64_t& scale, std::uint64_t& frame) const;
    std::int32_t MediaKind() const { return kind_; }
    // What the picture stream's own timing says (VUI).
    const StreamTiming& Timing() const { return timing_; }

private:
    // False when the first media segment's samples cannot be read.
    bool ReadFirstSegment(const SegmentRef_Env& first);
    // kResourceChanged when the import found the resource of the byte range `segment`
    // changed on its server (its bytes may be another version's than the ranges beside
    // them), else `error`.
    std::uint32_t ChangedOr(const SegmentRef_Env& segment, std::uint32_t error) const;
    // Notes what each source of a picture rate gave the first segment `first` walks: none
    // gives a usable one (the open's refusal names them).
    void NoteRateFindings(const Mp4SampleCursor& first);
    // The clip's length from the media: where the last segment's last sample ends (once
    // the playlist has ended and that segment can be read).
    void MeasureLength();
    // One pass of the work; leaves in idle_timeout_ how long the loop may wait.
    void IdleStep();
    // Takes a segment into the current one; false when it ended the stream.
    bool TakeSegment(SegmentRef_Env segment);
    // Sends samples until the run ends, a message waits or pacing asks to wait.
    void SendSamples();
    // Pictures: moves the cursor to the last key picture of the segment shown at or
    // before the frame a seek asks for (by the picture's own frame: an open group's
    // leading pictures, shown before it, are decoded from the group before); false when
    // none is (the segment before holds it), the cursor then at the segment's start.
    bool PositionAtPicture();
    // Pictures: the frames each sample of the current segment names (the host's grid) as
    // the segments are read in order, its pictures placed among those of the segments
    // decoded before and after it, after the picture before it when it follows that one
    // directly, and the frames that picture shows on too; each key picture's count of
    // leading pictures, and the frames no picture shows.
    // `again`: the same segment planned again once a late next segment came (the
    // picture before as the first plan had it).
    void PlanPictures(bool again = false);
    // Pictures: those of the segment listed before (`direction` -1) or after (+1) the
    // current one, when it is loaded, read with the same map and decoded directly on that
    // side of it; none otherwise. `late` (after only): set where the next segment's
    // pictures may name some of the segment's and it is still downloading (none given).
    std::vector<TimedPicture> NeighbourPictures(int direction, bool* late = nullptr);
    // Pictures, with the next segment late: the record the segment's samples are sent up
    // to without it (-1: all): those before name what they name whatever it holds, and
    // every picture among them shows before every one not sent yet, so the decoder may
    // give them all out while it is awaited.
    std::int64_t LateCut(const std::vector<TimedPicture>& before,
                         const std::vector<TimedPicture>& pictures,
                         const PictureWindow& window);
    // At the late cut: false while the next segment is still awaited (a short wait first,
    // then the decoder told and the segment waited for); then the segment planned with it.
    bool AwaitLateNext();
    // Whether the segment just sent ends where the decoder may give out all it was fed.
    bool EndsClean() const;
    // A segment still downloading, from the idle steps: false while it is (the decoder
    // told past the grace where `tell`), true once it came or failed.
    bool Arrived(const SegmentRef_Env& segment, bool tell);
    // Reports the frames the plan lost among those sent, once a segment.
    void TellLost();
    // Pictures: which samples from the cursor on are sent (after a seek or a lost
    // segment: from a key picture, its leading pictures too), and a report of frames no
    // picture shows among them.
    void ChoosePictures();
    // Pictures: whether the frames the plan leaves lost lie where only the next segment's
    // pictures can show, and that segment failed (reported as it fails) or never came (the
    // stall, reported at the end).
    bool LostWithNext();
    // The start of a frame of the grid (100 ns).
    std::int64_t FrameTime(std::int64_t frame) const;
    // False when the sample's bytes lie outside the segment. `hold`: kept back (as the
    // held picture) instead of sent.
    bool SendSample(std::int64_t start, std::int64_t duration, bool hold = false);
    // Sends the held picture, if any: lasting its own frames, or up to `until_frame`
    // (where the next segment's first picture begins); one that then shows on no frame
    // leads the next sample's bytes instead.
    void SendHeld(std::int64_t until_frame = -1);
    // The current sample shows on no frame: its bytes are kept to lead the next sample
    // sent (the decoder needs it, others refer to it). False when they lie outside the
    // segment.
    bool KeepUnseen();
    // Forgets the pictures kept so (a seek, or a segment lost before the next sample).
    void DropUnseen();
    // No segment after the position: the playlist may still grow, or the stream ends.
    void AtListedEnd();
    // Pictures: true while `segment` waits for the segment after it to be listed (a
    // playlist that may still grow), because frames between its pictures can only be that
    // one's (B pictures of a group cut, an open group's leading pictures); the wait is then
    // in idle_timeout_. At the stall the segment is read as the last (stalled_).
    bool AwaitsListing(const SegmentRef_Env& segment);
    // Pictures: whether a frame between the segment's pictures lies where only a picture
    // decoded after its last one can show.
    bool LeavesFramesToNext(const Segment_Impl& segment);
    // Ends the stream with the error (a growing playlist that stalled).
    void EndWithError(std::uint32_t code, double start);
    // Reports a segment that came but cannot be read and goes on with the next.
    void SkipUnreadable(double start, std::uint32_t code = kMediaSegmentUnreadable);
    // Reads the segment with the track of the map (initialisation section) it lies
    // under, which may differ from the one before it: 0 when it can, else the code to
    // report (the map did not load, cannot be read, or holds a track this stream cannot
    // go on with: another kind, timescale or, for sound, coding configuration).
    std::uint32_t UseMapOf(const Segment_Impl& segment);
    // Reports a segment that could not be loaded and goes on with the next: what
    // follows keeps its own times.
    void PassOver(const Segment_Impl& failed);
    void SendError(std::uint32_t code, double start, const Segment_Impl* segment = nullptr);
    void EndOfStream();
    void ReleaseSegment();
    // The tree of the map the segments are read with now (its trex gives defaults).
    const Fragment* CurrentMapTree() const;
    void BuildConfiguration();
    // The decoder configuration a track carries, and its message.
    static std::vector<std::uint8_t> ConfigurationOf(const BaseBox* trak, std::int32_t* message);
    double Snap(double seconds) const;
    void SendToOwner(std::int32_t type, std::uint64_t p1);
    void DeliverConfiguration(std::int32_t message, DPIPEL::CountedBytes* config) override {
        SendToOwner(message, reinterpret_cast<std::uint64_t>(config));
    }

    CountedRef<SessionManager_Impl> session_;
    CountedRef<SessionClient_Impl> client_;
    std::int32_t kind_ = 0;
    std::int32_t index_ = 0;
    std::uint32_t options_;
    TK::IBaseMessageQueue* owner_ = nullptr;

    SegmentRef_Env init_segment_;
    std::unique_ptr<Fragment> init_tree_;
    const MediaHeaderBox* mdhd_ = nullptr;
    const TrackHeaderBox* tkhd_ = nullptr;
    const BaseBox* trak_ = nullptr;
    // The track_ID the current map's fragments are read by (0: each moof's first traf).
    std::uint32_t track_id_ = 0;
    std::uint64_t timescale_ = 0;
    bool convert_nal_ = false;  // H.264 samples go out in start-code form
    int nal_length_size_ = 4;
    // The map whose track reads the segments now, and the later maps read so far (kept,
    // as the first, while the manager lives).
    const Segment_Impl* current_map_ = nullptr;
    struct HeldMap {
        SegmentRef_Env segment;
        std::unique_ptr<Fragment> tree;
    };
    std::vector<HeldMap> later_maps_;
    std::vector<std::uint8_t> config_bytes_;  // the current map's decoder configuration

    double start_offset_ = 0.0;
    std::uint64_t first_decode_time_ = 0;
    // The media's own length (seconds from the first decode time), when measured.
    double media_length_ = 0.0;
    bool length_known_ = false;
    std::uint32_t default_duration_ = 0;  // the latest fragment header's, 0 for none
    StreamTiming timing_;                 // the picture stream's own (Timing)
    // Pictures without a usable rate: what each source gave (reported at Start).
    bool rate_refused_ = false;
    RateFindings rate_findings_;
    // Sound: what its place against the picture adds to each sample's time (timescale
    // units).
    PresentationTime picture_;
    // The seconds from the first picture to the sound's first sample it was placed by.
    double placed_offset_ = 0.0;
    bool sound_placed_ = false;
    std::int64_t edit_shift_ = 0;

    // Pictures: the host's frame grid (frame 0 where the first picture shows, the
    // first fragment's default duration a frame; invalid without one: samples are then
    // timed by their decode times), each sample's frames in the current segment (by
    // its number) and whether it is sent, the last picture of the segment before when
    // the current segment follows it directly (read in turn: no seek or lost segment
    // between), and the sample of the current segment sent last (-1: none).
    PictureGrid grid_;
    struct PlannedPicture {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t time = 0;  // composition time
        std::int64_t own_first = 0;  // the first frame the picture itself shows on
        bool key = false;       // decoding may start at it
        bool idr = false;       // a key picture no picture decoded after it shows before
        bool send = false;
        // A key picture's leading pictures (decoded after it, shown before it), 0-7.
        std::uint32_t leading = 0;
    };
    std::vector<PlannedPicture> plan_;
    std::int64_t plan_lost_ = 0;         // frames between the segment's pictures lost
    std::int64_t plan_first_lost_ = -1;  // the first of them
    PictureGrid::Before plan_last_;      // the segment's last picture shown
    bool follows_ = false;
    bool placed_any_ = false;
    PictureGrid::Before last_picture_;
    // The picture before as the plan placed the segment after it, for a plan made again.
    bool plan_after_last_ = false;
    PictureGrid::Before plan_before_;
    bool lost_told_ = false;  // the segment's lost frames reported
    // The next segment late: the record sending stops at until it comes (-1: none), when
    // the cut was first met, and whether the decoder was told of the wait.
    std::int64_t late_cut_ = -1;
    LateWait late_;
    // The cut is one where the decoder may give out all it was fed.
    bool late_clean_ = false;
    // The segment read last ended where the decoder may give out all it was fed: every
    // picture sent shows before the one held back and any of the next segment's.
    bool end_clean_ = false;
    bool chosen_fresh_ = false;  // the samples were chosen after a seek or a lost segment
    std::int64_t last_sent_ = -1;
    // The segment's last picture sent, held back until the next segment's pictures say
    // how many frames it shows on: its bytes, start, duration and flags (100 ns).
    TK::StreamBuffer_Impl::Handle held_;
    SegmentRef_Env held_segment_;  // the one the held sample came from
    std::int64_t held_start_ = 0;
    std::int64_t held_duration_ = 0;
    std::uint32_t held_flags_ = 0;
    // Pictures on no frame since the last sample sent, in decoding order (start-code
    // form), and how many: they lead the next sample.
    std::vector<std::uint8_t> unseen_bytes_;
    std::uint32_t unseen_count_ = 0;
    // Sound: the length of one frame (the duration most samples of the first segment
    // have; timescale units), 0 when unknown, and the segment whose hole was reported
    // last.
    std::uint64_t sound_frame_ = 0;
    double hole_reported_at_ = -1.0;

    SegmentRef_Env segment_;
    std::unique_ptr<Fragment> tree_;
    Mp4SampleCursor cursor_;
    double position_ = 0.0;
    bool use_next_ = false;
    bool seek_pending_ = false;
    bool finished_ = false;
    PlaylistGrowth growth_;
    // The playlist stalled while a segment waited for the next one to be listed: the
    // stream ends with the stall after that segment.
    bool stalled_ = false;

    std::int64_t seek_time_units_ = 0;  // timescale units
    std::int64_t seek_time_100ns_ = 0;
    bool catching_up_ = false;

    // Sound: the end of the last sample sent (-1: none since the start or a seek) and
    // whether a segment was passed over since.
    std::int64_t sound_end_ = -1;
    bool sound_gap_ = false;

    std::int64_t first_paced_start_ = 0;
    TK::MicrosecondTimer timer_;
    std::uint32_t idle_timeout_ = 10;
    bool running_ = false;
};

}  // namespace HLS
