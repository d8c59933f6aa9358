#pragma once
// The stream manager of a rendition whose segments are MPEG transport streams. It
// pushes each segment through the transport, PES and H.264 or ADTS parsers, cuts the
// elementary stream where H.264 begins each access unit, with or without delimiters
// (video), or at ADTS headers (audio) and
// times every unit on a fixed frame grid from the stream's first unit, each unit at
// the frame its own timestamp falls on (units without one follow the unit before).
// Sound is laid on the picture's time line by the offset between their first units'
// timestamps.

#include <atomic>
#include <cstdint>
#include <vector>

#include "formats/avc/access_unit_starts.h"
#include "formats/avc/avc_param_set_scanner.h"
#include "formats/avc/mpeg4_avc_parser.h"
#include "formats/avc/picture_order.h"
#include "formats/mpeg/mpeg4_adts_parser.h"
#include "formats/mpeg/mpeg_pes_parser.h"
#include "formats/mpeg/mpeg_transport_parser.h"
#include "importer/hls/late_wait.h"
#include "importer/hls/picture_grid.h"
#include "importer/hls/playlist_growth.h"
#include "importer/hls/sound_placement.h"
#include "importer/hls/stream_manager.h"
#include "importer/hls/stream_thread.h"
#include "importer/net/session_manager.h"
#include "toolkit/timer.h"

namespace HLS {

class TS_StreamManager_Impl final : public IStreamManager,
                                    public StreamThread,
                                    public MPEG::MpegTransportParser,
                                    public MPEG::MpegPESParser,
                                    public MPEG::MPEG4AVCParser,
                                    public MPEG::MPEG4ADTSParser,
                                    public ISoundPlacement {
public:
    static constexpr std::int32_t kStreamChunk = 2048;
    static constexpr std::int32_t kPrepareChunk = 512;

    // Takes over the caller's reference to the session.
    TS_StreamManager_Impl(SessionManager_Impl* session, std::uint32_t options);
    ~TS_StreamManager_Impl() override;

    void Start(std::uint32_t& result, TK::IBaseMessageQueue* owner, bool start_playing) override;
    void Stop() override;
    void SetRate(double rate) override;
    double GetDuration() override;
    void Pause() override;
    void Resume() override;
    void Seek(double seconds) override;
    IVideoStreamInspector* CreateVideoInspector() override;
    IAudioStreamInspector* CreateAudioInspector() override;
    // Before Start, for sound: where the clip's first picture lies on the stream's clock.
    void SetPictureStart(const PresentationTime& picture) override { picture_ = picture; }
    bool PlacedOffset(double& seconds) const override {
        seconds = sound_shift_seconds_;
        return sound_placed_;
    }

    // For the inspectors.
    SessionClient_Impl& SegmentSource() const { return *client_; }
    const SessionManager_Impl& Session() const { return *session_; }
    std::int32_t MediaKind() const { return kind_; }

    // The thread's hooks.
    bool OnIdle() override;
    void HandleMessage(std::uint32_t& result, std::int32_t type, std::uint64_t p1,
                       std::uint64_t p2) override;

private:
    // kCountOnly feeds a segment only to measure it (Measure).
    enum class Mode { kStream, kCountOnly, kNoCopy };

    // What a segment's media holds: its first unit's decode timestamp (when it has one),
    // its number of units, the last stamped unit's timestamp and the units after it, for
    // pictures whether the first is a key picture, whether its bytes may end inside a
    // unit (a file cut short), whether they surely do (`unit_cut`: a sound frame that
    // lacks bytes, a picture whose last packet lacks bytes) and whether the segment was
    // surely cut (`bytes_cut`: that, or its bytes end inside a transport packet).
    struct SegmentMedia {
        bool stamped = false;
        std::uint64_t stamp = 0;
        std::uint64_t units = 0;
        bool last_stamped = false;
        std::uint64_t last_stamp = 0;
        std::uint64_t after_last_stamp = 0;
        bool key = false;
        bool ends_in_unit = false;
        // Pictures: the earliest and latest presentation timestamps, and the first unit's
        // (the picture decoding that begins at the segment shows first: an open group's
        // leading pictures, decoded after it, show before it but need the segment before).
        bool shown = false;
        std::uint64_t shown_first = 0;
        std::uint64_t shown_last = 0;
        std::uint64_t first_unit_shown = 0;
        bool unit_cut = false;
        bool bytes_cut = false;
        // The bytes of the next segment, from its start, that carry the rest of the
        // segment's last PES packet (fed after the segment's own; 0: none).
        std::int64_t rest = 0;
        // Pictures: the segment's own bytes end inside a PES packet that holds no slice yet
        // (inside its header, or before its first slice): its rest is the next segment's.
        bool lacks_picture = false;
    };

    // Start's preparation.
    void RestartParsers();
    void ReadVideoConfig(const Segment_Impl& segment);
    std::uint32_t PrepareVideo();
    void PrepareAudio();
    // Sound: the offset of its first unit from the first picture, from their timestamps.
    void PlaceSound();
    void FeedWhole(const Segment_Impl& segment, bool (*more)(const TS_StreamManager_Impl&));
    // Feeds the first unit of the current segment: its decode timestamp becomes frame 0.
    void TakeOrigin();
    SegmentMedia Measure(const Segment_Impl& segment);
    SegmentMedia MeasureAnew(const Segment_Impl& segment);
    // The frame a time of the playlist falls on.
    std::uint64_t ListedFrame(double seconds) const;
    // The clip's length from the media (once the playlist has ended): where the last
    // segment's first unit lies on the stream's clock and where its last unit ends. Where
    // that place lies further from the listing than the listing's own error (measured on
    // the first and last segments) explains, by more than a segment, and a segment's
    // first unit lies before an earlier one's, the timestamps start again in between
    // (clips joined): the listing's length stands and the listing places a seek's
    // segment. A last segment cut short ends where its listing puts its end.
    void MeasureLength();
    // Whether a segment's first unit, of a sample of the segments from the first to
    // `last` (every one of a short clip), lies before the last unit of a segment before
    // it: the timestamps start again within the clip. Asked only when the listing
    // suggests it; the segments sampled are loaded to answer, a bounded number.
    bool StampsGoBack(const Segment_Impl& last);
    // A seek's segment whose media lies far from the frame (a listing that drifts from
    // the media): a halving search over the listed segments, by each one's seek span,
    // takes it to the last one whose span begins at or before the frame, in a few reads.
    void LeapToMedia(SegmentRef_Env& segment, std::uint64_t target);
    // A seek begins at the segment the listing suggests and moves, back or forward, by
    // the segments' seek spans until one holds the frame sought (for pictures, from a key
    // picture on; a frame leading pictures show is read from the segment before theirs); a
    // segment that did not come is left for the neighbour whose media holds the frame, or
    // taken (and passed over) when none does.
    void LocateSeek(SegmentRef_Env& segment, std::uint64_t target);
    // Where a loaded segment's media lies on the stream's clock: [first, end); with
    // `from_first_shown`, pictures from the frame its first unit shows on (SeekSpan).
    bool MediaSpan(const Segment_Impl& segment, std::uint64_t& first, std::uint64_t& end, bool& key,
                   bool from_first_shown = false);
    // The frames a seek that begins reading at a loaded segment is given: [first, end), for
    // pictures from the frame its first unit (the key picture decoding starts at) shows on,
    // not its decode time: an open group's leading pictures before it are the segment
    // before's to give. Sound: its media's span.
    bool SeekSpan(const Segment_Impl& segment, std::uint64_t& first, std::uint64_t& end,
                  bool& key) {
        return MediaSpan(segment, first, end, key, true);
    }
    // The current segment's picture slots from its units' presentation timestamps. With
    // `may_defer`, a next segment still downloading whose pictures may name some of the
    // segment's is not waited for here: the slots are taken as if it had none, and the
    // units they already give their final names are sent before it comes (ChooseCut).
    void TakeSlots(const Segment_Impl& segment, bool may_defer = true);
    // The late next segment's cut: the most units, from the first, whose slots no picture
    // of it can change and whose pictures all show before every picture not yet sent
    // (the decoder may then give out all it holds). `named` are the times the units name
    // (decode order), `own` their own times, `fed` the latest time already sent (with
    // `has_fed`) and `bound` the earliest time a picture of the next segment can show at,
    // all from the first unit's timestamp. kNoCut when none is.
    std::size_t ChooseCut(const std::vector<std::int64_t>& named,
                          const std::vector<std::int64_t>& own, bool has_fed, std::int64_t fed,
                          std::int64_t bound) const;
    // The feed stopped at the cut: the next segment polled, the owner told once a short
    // grace has passed; true when the step may wait.
    bool WaitAtCut();
    // A look at a segment still downloading: the wait is said to the user once it passes
    // the session's time for it.
    void SayLate(const SegmentRef_Env& segment);
    // The next segment came (or failed, or went): the slots taken again with it, those of
    // the units sent kept, and the segment fed again from its start, its units sent from
    // the cut on.
    void ResumeAfterCut();
    // Drops a cut (a seek), telling the owner the wait it was told of has ended.
    void ForgetCut();
    // The slots' frames lost next to a picture shown on none, times rounded a frame off,
    // mended by the frame grid's rule (PictureGrid::Mend).
    void MendRounding();
    // The presentation timestamps that bound the current segment's pictures on the
    // time line: the latest of the segment before and the earliest of the one after
    // (each when it is loaded and lies on the same side; the one after only where a
    // picture of the segment shows after its last decode time, and only its pictures
    // that can show after that, from `late_bound_`).
    // And, for pictures, each unit's presentation timestamp (decode order) of a neighbour
    // decoded directly on its side of the segment (none otherwise).
    void NeighbourStamps(const Segment_Impl& segment, bool& has_before, std::uint64_t& before,
                         bool& has_after, std::uint64_t& after,
                         std::vector<std::uint64_t>& before_units,
                         std::vector<std::uint64_t>& after_units, bool may_defer);
    // (With may_defer, a next segment still downloading is left out and `late_next_`
    // set; `late_bound_` is the earliest timestamp its pictures can show at.)
    // Where a picture's presentation timestamp lies on the frame grid, in frames from
    // frame 0 (false when before the origin or not known).
    bool PictureFrame(std::uint64_t pts, double& frame) const;
    // A segment whose bytes end inside a unit was cut (it is not whole by chance).
    bool CutConfirmed(const Segment_Impl& segment);
    // Whether the PES packet of the selected PID fed last may go on past the bytes fed: a
    // packet that began one came, and the last packet was whole and full of payload, or
    // (pictures) the PES packet holds no slice yet (PesLacksPicture).
    bool PesGoesOn() const;
    // A picture PES packet begun and not yet holding a slice: the bytes fed end inside its
    // header or its access unit's first units (a padded packet does not end it there).
    bool PesLacksPicture() const;
    // The bytes at the start of `next` that carry the rest of a PES packet that goes on
    // from the segment before it (a segmenter that cuts at any packet): up to the first
    // packet of the selected PID that begins one, when a packet of the PID comes before
    // it. 0 when none does.
    std::int64_t RestLength(const Segment_Impl& next) const;
    // Measuring: feeds the rest of the segment's last PES packet from the next segment
    // (waited for), when it goes on; its length (0: none fed).
    std::int64_t FeedRest(const Segment_Impl& segment);
    // One past the frame of a measured segment's last unit (false: not on the clock).
    bool MediaEnd(const SegmentMedia& media, std::uint64_t& end) const;
    // The seconds from a measured segment's first unit to the end of its last.
    double MediaSeconds(const SegmentMedia& media) const;
    // Whether the segment just read ends inside its last unit: sound whose last ADTS
    // frame lacks bytes, or a picture whose last transport packet is full payload (the
    // last packet of a whole PES packet is padded, unless its bytes fill it exactly) or
    // lacks bytes (UnitCut).
    bool EndsInUnit() const;
    // Whether the segment just read surely ends inside its last unit: sound whose last
    // ADTS frame lacks bytes, or pictures whose last transport packet of the PID lacks
    // bytes (the segment's bytes end inside it) and holds a unit's bytes.
    bool UnitCut() const;
    // Whether the segment just read was surely cut: its last unit was (UnitCut), or its
    // bytes end inside a transport packet (a copy or download cut at any byte), also
    // one that began a unit whose bytes never came.
    bool BytesCut() const;
    // A seek whose frame lies in a hole before the segment found (the segment before
    // it ends short of it): the hole reported as reading in order reports it.
    void ReportSeekHole(const Segment_Impl& found, std::uint64_t target);

    // The idle step's parts.
    // A ready segment became current, or the step may wait, or should run again at once.
    enum class Take { kReady, kWait, kAgain };
    Take TakeSegment();
    // At the end of the current segment's bytes: the rest of its last PES packet, at the
    // next segment's start, becomes the bytes to feed (kStarted); kNone where there is
    // none, kWait while the next segment that may hold it is still downloading.
    enum class Rest { kNone, kStarted, kWait };
    Rest StartRest();
    void EndOfStream();
    void Pace(bool& may_wait);
    void FeedStep();

    // Sample assembly.
    void Copy(const std::uint8_t* bytes, std::int64_t length);
    std::int64_t AssembledLength() const;
    // Takes the last n assembled bytes back out of the sample (fewer when it is shorter).
    std::vector<std::uint8_t> TakeBackTail(std::int64_t n);
    void UnitStart(std::int32_t position);
    // Finishes the unit assembled: held to be sent when the next one is placed, or, when
    // its bytes were cut (`at_segment_end`: the segment's bytes end it), dropped into the
    // hole it belongs to.
    void FinishSample(bool at_segment_end = false);
    void SendSample(std::int64_t start, std::int64_t duration, TK::StreamBuffer_Impl* buffer,
                    std::uint32_t flags = 0);
    std::int64_t FrameTime(std::uint64_t index) const;
    // The frame a 90 kHz timestamp falls on, counted from the origin; false when it
    // lies before the origin or is not known.
    bool FrameOfStamp(std::uint64_t stamp, std::uint64_t& index) const;
    // A unit that starts: placed by its own timestamp (one without follows the unit
    // before it), never at or before a unit already placed (timestamps that start again
    // go on after the units before them). Frames it leaves out are a hole: reported,
    // lost pictures, silence for sound.
    void PlaceUnit(bool stamped, std::uint64_t stamp);
    // The frames [placed_until_, to) hold no unit: the unit before them lasts one frame
    // (or, cut, is lost with them), sound is silent there and, at the stream's end, the
    // pictures are told lost.
    void FillHole(std::uint64_t to, bool drop_held, bool at_end = false);
    // A hole's report, once for a segment and cause.
    void ReportHole(std::uint32_t code, double segment_start);
    // At the end of an ended clip whose last segment was cut: its missing frames lost.
    void EndCutShort();
    // The stream's clock taken up again: the stamp falls on the frame from now on.
    void Reanchor(std::uint64_t stamp, std::uint64_t frame);
    // Sends the held unit, lasting up to the frame `index` (a unit placed after it).
    void SendHeldUntil(std::uint64_t index);
    void SendHeldAlone();
    void DropAssembly();
    void SendOwner(std::int32_t type, std::uint64_t p1);
    void DeliverConfiguration(std::int32_t message, DPIPEL::CountedBytes* config) override {
        SendOwner(message, reinterpret_cast<std::uint64_t>(config));
    }

    // Parser callbacks.
    void OnPacket(std::int32_t position, std::uint16_t PID, std::uint8_t continuity_counter,
                  std::uint8_t transport_scrambling_control, std::uint8_t adaptation_field_control,
                  std::uint8_t transport_error_indicator, std::uint8_t payload_unit_start_indicator,
                  std::uint8_t transport_priority) override;
    void OnPMTStream(std::int32_t position, std::uint16_t program_number, std::uint8_t stream_type,
                     std::uint16_t elementary_PID, std::uint16_t ES_info_length) override;
    void OnElementaryPayload(std::int32_t position, std::uint16_t PID, const std::uint8_t* bytes,
                             std::int32_t length) override;
    void OnAdaptationField(std::int32_t position, std::uint8_t flags) override;
    void OnPTS(std::int32_t position, std::uint64_t PTS) override;
    void OnDTS(std::int32_t position, std::uint64_t DTS) override;
    void OnPayload(std::int32_t position, const std::uint8_t* bytes, std::int32_t length) override;
    void OnNalUnit(std::int32_t position, std::uint8_t nal_ref_idc,
                   std::uint8_t nal_unit_type) override;
    void OnSliceHeader(std::int32_t position, const MPEG::AVCSliceHeader& slice) override;
    void OnRecoveryPoint(std::int32_t position, const MPEG::AVCRecoveryPoint& point) override;
    // Counting: an unstamped picture's presentation time from its order count against the
    // last stamped picture of its period (a muxer that packs several access units into one
    // PES packet stamps only the first), and the ticks a step of order lasts learned from
    // stamped ones.
    void TimeCountedPicture(MPEG::PictureOrder::Kind kind, std::int64_t order);
    void OnAdtsHeader(std::int32_t position, std::uint8_t ID, std::uint8_t layer,
                      std::uint8_t crc_present, std::uint8_t profile_ObjectType,
                      std::uint32_t sampling_frequency, std::uint8_t private_bit,
                      std::uint8_t channel_configuration, std::uint8_t original_copy,
                      std::uint8_t home, std::uint8_t copyright_identification_bit,
                      std::uint8_t copyright_identification_start) override;
    void OnAdtsFrameEnd(std::int32_t position, std::uint16_t aac_frame_length) override;

    CountedRef<SessionManager_Impl> session_;
    CountedRef<SessionClient_Impl> client_;
    std::int32_t kind_;
    std::int32_t index_;
    std::uint32_t options_;
    TK::IBaseMessageQueue* owner_ = nullptr;

    std::int32_t selected_pid_ = -1;
    // A sound stream of a coding that is not decoded (its refusal), listed in a sound
    // rendition's PMT.
    std::uint32_t other_sound_ = 0;
    std::uint16_t packet_pid_ = 0;

    SegmentRef_Env segment_;
    // The segment read to its end, held until the next one is taken: the next one's first
    // pictures are placed against its last (`NeighbourStamps`), and once let go it could be
    // freed and fetched again for that look.
    SegmentRef_Env read_;
    const std::uint8_t* segment_bytes_ = nullptr;
    std::int64_t fed_ = 0;      // bytes of the segment fed so far
    std::int64_t to_feed_ = 0;  // and still to feed
    double position_ = 0.0;
    bool seek_pending_ = false;

    FrameGrid grid_;
    double half_frame_ = 0.0;
    std::uint64_t first_frame_ = 0;

    // The sample being assembled and the chunk of elementary-stream bytes in hand.
    TK::StreamBuffer_Impl::Handle buffer_;
    std::vector<TK::StreamBuffer_Impl::Handle> parts_;
    const std::uint8_t* chunk_ = nullptr;
    std::int32_t chunk_length_ = 0;
    std::int32_t chunk_taken_ = 0;  // bytes of the chunk already in a sample
    std::uint64_t starts_ = 0;
    std::uint64_t last_pts_ = 0;
    std::uint64_t last_dts_ = 0;
    std::uint64_t unit_pts_ = 0;
    bool finished_sample_ = false;
    // The owner gave no buffer for some bytes of the unit being assembled: it is not sent.
    bool unbuffered_ = false;

    // Timing by the stream's own clock (90 kHz): the first unit of the first segment is
    // frame 0 and each segment starts at the frame its first unit's decode timestamp
    // falls on, so neither playlist durations that differ from the media, by any amount,
    // nor a segment lost or cut short in between move anything off its place.
    std::uint64_t origin_ = 0;
    bool origin_known_ = false;
    bool stamp_fresh_ = false;  // the current PES header's timestamp, not yet taken
    std::uint64_t segment_stamp_ = 0;
    bool segment_stamp_known_ = false;
    bool key_seen_in_probe_ = false;
    // Counting: the first unit's bytes until its first slice tells whether it is a key
    // picture (all I: an IDR, or an open group's key picture).
    std::vector<std::uint8_t> probe_;
    bool slice_probed_ = false;
    void ProbeKeySlice(const std::uint8_t* bytes, std::int32_t length);
    // The clock as the first segment sets it, taken up again at every seek.
    std::uint64_t start_origin_ = 0;
    // The timestamps start again within the clip: the listing places a seek's segment.
    bool clock_restarts_ = false;
    // The current segment is placed where the listing puts it (a seek's, in such a clip).
    bool place_by_listing_ = false;
    // Sound: the first picture's place on the clock, and what that adds to every sample's
    // time (100 ns, and the same in seconds of the playlist).
    PresentationTime picture_;
    std::int64_t sound_shift_ = 0;
    double sound_shift_seconds_ = 0.0;
    bool sound_placed_ = false;  // the shift is the picture's offset (PlaceSound)

    TK::StreamBuffer_Impl::Handle held_;
    // The segments the unit being assembled and the held one began in.
    SegmentRef_Env unit_segment_;
    SegmentRef_Env held_segment_;
    std::uint64_t held_index_ = 0;
    bool holding_ = false;
    // The frames the held unit shows on, and the pictures its bytes begin with that are
    // decoded but shown on no frame.
    std::uint64_t held_span_ = 1;
    std::uint32_t held_hidden_ = 0;
    std::uint32_t held_leading_ = 0;
    // The held unit's frames were taken without a picture after it (its segment's last,
    // the next segment not there yet): they reach as far as any picture may show, and the
    // next unit placed by its own time ends them where it begins.
    bool held_open_ = false;
    // The unit being assembled: the frames it shows on (0: none, its bytes go on into
    // the next unit's sample), and the hidden pictures its sample already holds; whether
    // its frames are open so.
    std::uint64_t unit_span_ = 1;
    bool unit_open_ = false;
    std::uint32_t hidden_in_assembly_ = 0;
    std::uint32_t unit_leading_ = 0;
    // Read as a stream: whether the unit being assembled is a random access point (its
    // slices all I or SI, or a recovery point SEI), and whether one has been read since
    // reading began (at the start or a seek). A stream taken up mid-way lacks the pictures
    // decoded before its first bytes; the frames they would show lie among those before its
    // first random access point, which the source tells lost for that cause, so no hole
    // before it is reported as pictures missing.
    bool unit_sliced_ = false;
    bool unit_intra_ = true;
    bool unit_recovery_ = false;
    bool random_access_read_ = false;
    // One past the last unit sent or held since the start or the last seek (0: none yet),
    // and one past the last unit placed, sent or dropped (where a unit without a
    // timestamp goes); the frame of the unit being assembled.
    std::uint64_t placed_until_ = 0;
    std::uint64_t next_index_ = 0;
    std::uint64_t unit_index_ = 0;
    // Evidence of bytes cut: the ADTS frame being assembled is whole, the selected PID's
    // last packet's adaptation field bytes and payload (a PES packet that goes on fills
    // its packets), the held picture
    // ended its segment on such a packet, the segment read last ended inside a unit.
    bool unit_whole_ = true;
    static constexpr std::int32_t kStuffingOnly = -1, kUncounted = -2;
    std::int32_t packet_field_ = kStuffingOnly;  // the selected PID's last packet's
    std::int32_t packet_payload_ = 0;
    // The selected PID's last packet: where it starts in the segment (-1: none yet),
    // whether it begins a PES packet, carries payload and began a unit; where the last
    // packet of any PID starts; the place in the segment of the bytes being fed and the
    // segment's length.
    std::int64_t packet_at_ = -1;
    std::int64_t last_packet_at_ = -1;  // the last packet of any PID
    bool packet_opens_ = false;
    bool packet_carries_ = false;
    bool packet_began_unit_ = false;
    std::int64_t feed_base_ = 0;
    std::int64_t feed_end_ = 0;
    bool held_suspect_ = false;
    bool read_end_cut_ = false;
    // The segment read last ended only with a picture that fills its last packet, judged
    // whole (CutConfirmed): a failed next segment takes none of its frames.
    bool read_end_whole_ = false;
    // The last hole reported, by its code and segment (one report a segment), and
    // whether the current segment's bytes end inside a unit.
    std::uint32_t reported_code_ = 0;
    double reported_start_ = -1.0;
    bool segment_cut_ = false;
    // Pictures of the current segment: each unit's place from the segment's first, in
    // frames. A decoder gives out its pictures in presentation order, each named after
    // the oldest input not yet named, so the k-th unit in decode order takes the k-th
    // presentation timestamp of the segment (with none missing, the decode timestamps'
    // places). Empty: units follow each other.
    // Frames are shown by the picture whose time is nearest theirs: each slot is the
    // first frame of its picture, relative to the segment's base frame, and `spans_` the
    // number of frames it shows on (0: another picture is nearer to every frame near it;
    // 2 or more: the pictures are further apart than a frame). A frame no picture lies
    // within 3/4 of a frame of is lost.
    std::vector<std::int64_t> slots_;
    std::vector<std::uint64_t> spans_;
    // Each slot's picture's own place, in frames from the segment's base frame (not
    // rounded), and the base its first unit's stamp gave (where known): whether a unit
    // that lands on frames placed already lies before the pictures shown there by its
    // timestamp or only by their rounding.
    std::vector<double> places_;
    bool stamped_base_known_ = false;
    std::uint64_t stamped_base_ = 0;
    // The place, in frames, of the last picture shown (PlaceUnit), where known.
    bool shown_place_known_ = false;
    double shown_place_ = 0.0;
    // The last slot's span was taken without a picture after it (TakeSlots: neither the
    // segment's nor a neighbour's lies beyond it).
    bool last_open_ = false;
    // Each unit's count of the segment's units after it in decoding that are shown before
    // it (a key picture's: the leading pictures of an open group).
    std::vector<std::uint32_t> leads_;
    // A next segment still downloading that the current segment's slots need (its
    // pictures may lie among the segment's own): the units before `cut_` are sent before
    // it comes, the feed stops at the cut (`at_cut_`) and waits for it, telling the owner
    // after a short grace (`late_`); then the segment is fed again from its start,
    // its units from `resume_at_` on sent. The bytes of the units passed over last
    // (`skipped_tail_`): a unit's start code may begin in them.
    static constexpr std::size_t kNoCut = ~std::size_t(0);
    bool late_next_ = false;
    std::uint64_t late_bound_ = 0;
    std::size_t cut_ = kNoCut;
    bool at_cut_ = false;
    bool cut_clean_ = false;
    std::size_t resume_at_ = kNoCut;
    std::vector<std::uint8_t> skipped_tail_;
    // The segments measured last, so that one looked at again (its own slots, as a
    // neighbour, for a seek) is not read again: what Measure found, by its bytes.
    struct Measured {
        const std::uint8_t* bytes = nullptr;
        std::int64_t length = 0;
        std::uint64_t print = 0;  // a sample of its bytes
        std::uint64_t numerator = 0, denominator = 0;
        SegmentMedia media;
        std::vector<std::int64_t> counted_pts;
        std::uint64_t first_pts = 0;
    };
    static constexpr std::size_t kMeasuredKept = 4;
    bool rest_looked_for_ = false;  // the last measure's PES went on past the segment
    Measured measured_[kMeasuredKept];
    std::size_t measured_next_ = 0;
    std::vector<std::int64_t> counted_pts_;  // Measure's: each unit's PTS less the first's
    // Counting: the unit's decode time, less the first unit's PTS (one without a timestamp
    // a frame after the unit before), and whether its PES header stamped it; the last
    // stamped picture's times, order count and period; the ticks a step of order count
    // lasts (0: not learned yet, half a frame taken: a frame's two fields).
    std::int64_t count_unit_dts_ = 0;
    bool count_unit_stamped_ = false;
    struct OrderedPicture {
        bool known = false;
        MPEG::PictureOrder::Kind kind = MPEG::PictureOrder::Kind::kUnknown;
        std::int64_t pts = 0;
        std::int64_t dts = 0;
        std::int64_t order = 0;
        std::uint64_t period = 0;
    };
    OrderedPicture count_ref_;
    double order_ticks_ = 0.0;
    MPEG::PictureOrder picture_order_;
    // A PES packet of the selected PID began since the parsers restarted: the PID's bytes
    // before one are the rest of a PES packet begun in the segment before, not this one's.
    bool pes_begun_ = false;
    // A slice has come in the PES packet begun last: without one it holds no picture yet
    // (it ends inside its header, or before its access unit's first slice).
    bool pes_sliced_ = false;
    // A unit (an access unit's first byte) began in the PES packet begun last.
    bool pes_began_unit_ = false;
    // The rest of the current segment's last PES packet, at the start of the next segment
    // (`join_`, `join_length_` bytes), fed after the segment's own bytes (`joining_`).
    SegmentRef_Env join_;
    std::int64_t join_length_ = 0;
    bool joining_ = false;
    std::uint64_t segment_base_ = 0;  // the frame of the segment's first unit
    std::uint64_t count_first_pts_ = 0;
    // The segment's earliest presentation timestamp less the stream's reorder delay (its
    // first unit's PTS less DTS): where its first unit's place is read.
    std::uint64_t segment_shown_ = 0;
    std::uint64_t reorder_delay_ = 0;
    // Counting: the last stamped unit's timestamp and the units after it.
    bool count_last_stamped_ = false;
    std::uint64_t count_last_stamp_ = 0;
    std::uint64_t count_after_stamp_ = 0;
    // The clip's last segment ends inside a unit, short of its listed end: its missing
    // frames are lost up to the clip's length (frames), reported once.
    bool last_cut_ = false;
    double last_start_ = 0.0;
    std::uint64_t length_frames_ = 0;
    bool end_cut_reported_ = false;
    // The segment read last, when it was read whole directly before the current one (no
    // seek, no failed segment between): a hole after its units is its media's end.
    double read_start_ = 0.0;
    // Where its listing ends: its first unit's frame and its listed duration.
    std::uint64_t read_listed_end_ = 0;
    bool follows_read_ = false;
    bool current_follows_read_ = false;

    double corrected_duration_ = 0.0;
    bool duration_known_ = false;

    bool finished_ = false;
    PlaylistGrowth growth_;
    Mode mode_ = Mode::kStream;

    std::uint64_t paced_from_ = 0;
    std::uint64_t sent_ = 0;
    TK::MicrosecondTimer timer_;

    MPEG::AVCParamSetScanner scanner_{0};
    // Where each picture's access unit begins in the segment being fed.
    MPEG::AccessUnitStarts unit_starts_;
    std::uint8_t audio_config_[2] = {};
    bool adts_seen_ = false;
    // The current wait for a segment still downloading (at the cut, or the next to read):
    // said to the user past the session's time, and the decoder told past the grace that
    // it may give out all it holds (read in turn after a segment that ends clean: every
    // picture of such a segment shows by its last decode time, so all but its last, held
    // back, show before it and before any of the next segment's).
    LateWait late_;
    bool shown_by_end_ = false;    // the segment taken last
    bool read_end_clean_ = false;  // the segment read last
};

}  // namespace HLS
