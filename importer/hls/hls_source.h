#pragma once
// The pipeline source node of HLS presentations ("http" and "file:" URLs): opens one
// rendition (the video, one audio, or a video's alpha matte) through the process's
// downloader, the playlist's download manager, a session and the stream manager of its
// segment format, announces the stream's properties, and turns the manager's samples
// into pipeline samples, marking key pictures from the H.264 slices.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "formats/avc/avc_parser.h"
#include "importer/base/sample_meta.h"
#include "importer/base/stream_source.h"
#include "importer/hls/picture_continuity.h"
#include "importer/hls/segment_origin.h"
#include "importer/hls/sound_placement.h"
#include "importer/hls/stream_manager.h"
#include "importer/hls/unit_buffers.h"
#include "importer/net/counted.h"
#include "importer/parsers/frame_metadata_reader.h"
#include "toolkit/tk_lock.h"

class PropertyBag;

namespace HLS {
class DownloadManager_Impl;
class SessionManager_Impl;
class CURLDownloader;
}  // namespace HLS

namespace DPIPEL {

class HLSSource final : public StreamSource, private MPEG::AVCParser {
public:
    // Open options.
    static constexpr uint32_t kStreamSetKnown = 0x1;
    static constexpr uint32_t kClearCacheFolders = 0x4;
    static constexpr uint32_t kNoPacing = 0x8;
    static constexpr uint32_t kInitialMetadata = 0x10;

    HLSSource();
    ~HLSSource() override;
    static StreamSource* Make();
    // Joins the stream-source factory for "http" and "file:" URLs.
    static void Register();

    // Opens the alpha matte's rendition on its own thread while the video opens.
    class AlphaContractor;

    void Open(uint32_t& result, PipelineConfiguration* configuration, void* propertyBag,
              QueueHandle endNode, const TK::StringWPtr& url, int32_t kind, int32_t index,
              uint32_t tag, uint32_t flags) override;
    // Stops the matte first: its pipeline feeds this one's.
    void Stop(uint32_t& result) override;
    bool GetStartTime(int64_t& value) override;
    bool GetFrameCount(int64_t&) override { return false; }
    // Unknown (false) before a successful open.
    bool GetDuration(int64_t& milliseconds) override;
    void GetStreamSet(uint32_t& result, StreamSet_Env& set) override;
    uint32_t Notice() const override { return notice_; }
    std::vector<std::u16string> PictureLeftOut() const override;
    std::vector<std::u16string> OpenEvents() const override;
    bool MayGrow() const override;

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;
    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override;

    bool IsStandingWebSource() const { return standing_web_source_; }
    bool IsMatte() const { return is_matte_; }
    // Nodes of this kind alive in the process (matte children included).
    static int Alive() { return alive_.load(); }
    bool HasMatte() const { return matte_child_ != nullptr; }

private:
    uint32_t OpenSequence(const std::string& url);
    uint32_t OpenVideo(const std::string& url);
    // The picture rendition's started manager and its inspection.
    uint32_t OpenPicture(HLS::CountedRef<HLS::IVideoStreamInspector>& inspector);
    uint32_t OpenAudio(const std::string& url);
    // A started manager for a named rendition, and its session; the code of the step
    // that failed otherwise.
    // `picture_start` goes to a sound manager before its start (unknown: none).
    uint32_t OpenRendition(int32_t type, const std::string& name, uint32_t options,
                           HLS::CountedRef<HLS::IStreamManager>& manager, uint32_t start_failure,
                           const HLS::PresentationTime& picture_start = {});
    // Where the clip's first picture lies on the presentation's clock: the first
    // variant's first picture; unknown for a clip without one (a media playlist).
    HLS::PresentationTime PictureStart();
    // Whether the picture variant's segments hold no picture (looked at once more when
    // this open does not know it); noted with the download manager when so.
    bool PictureVariantHoldsNone();
    // An event for each VIDEO rendition of the master (EXT-X-MEDIA TYPE=VIDEO, the alpha
    // matte's group aside): the picture is read from its variant alone.
    void NoteVideoRenditions();
    // The notice's text naming the master's variant `index` ("Variant: URI").
    std::u16string VariantNotice(uint32_t code, int index) const;
    uint32_t AudioProperties(HLS::IStreamManager& manager, int32_t number,
                             StreamProperties_Env& properties);
    uint32_t AddAudioStreams(int32_t from);
    // An event when sound rendition `number`, started by `manager` against the picture,
    // lies on no part of the picture's time line: the two clocks differ (renditions of two
    // packagers), which is not aligned.
    void NoteClocksApart(HLS::IStreamManager& manager, int32_t number);
    // A playlist the cache held whose server did not answer whether it is still current:
    // reported naming it, as a segment's unanswered revalidation is.
    void ReportUnansweredPlaylist(uint32_t result, const std::string& url);
    int32_t AudioRenditionCount() const;
    uint32_t Announce();
    // Waits for the pipeline's answer (to the announcement, or the first picture): false
    // past `limit`, or sooner once memory ran out in the process since the open began.
    bool AwaitAnswer(std::chrono::milliseconds limit);
    // The result of a wait that was not answered: `wait`, the one that ran out, unless
    // memory ran out.
    uint32_t AnswerFailure(uint32_t wait) const;

    void OnSample(const HLS::StreamSampleRecord& record);
    // Indexes [from, to) stand for pictures that will never come.
    void PostLostPictures(int64_t from, int64_t to);
    // Tells once (0xB2E700BB, naming the record's segment) that the stream begins mid-way:
    // frames before its first random access point, or that it cannot show whole, are lost.
    void TellMidway(const HLS::StreamSampleRecord& record);
    // Indexes [from, to) show the picture of the index before them again (a picture
    // further from the next one than a frame): no bytes, the decoder repeats it.
    void PostRepeats(int64_t from, int64_t to, int64_t key);
    // At the stream's end after a failed segment: the pictures the host was told of past
    // the last one are lost, as a gap's in the middle are.
    void FillToToldEnd();
    void SliceHeaderParsed(int32_t position, const MPEG::AVCSliceHeader& slice) override;
    void NalUnitParsed(int32_t position, uint8_t nal_ref_idc, uint8_t nal_unit_type) override;
    void SequenceParametersParsed(int32_t position,
                                  const MPEG::AVCSequenceParameters& sps) override;
    void RecoveryPointParsed(int32_t position, const MPEG::AVCRecoveryPoint& point) override;
    void UserDataUnregisteredParsed(int32_t position, const uint8_t* uuid, int32_t length) override;
    void UserDataBytesParsed(int32_t position, const uint8_t* uuid, const uint8_t* bytes,
                             int32_t count) override;
    bool IsVideo() const { return kind_ == KIND_VIDEO || kind_ == KIND_ALPHA_MATTE; }
    void ReleaseLinks();
    // A child for the rendition of the group "matte", linked to a second end node that
    // the end node makes, opening on its own thread; nothing when the group is empty
    // or the end node makes no second end node.
    void SetUpMatte();
    // Waits for the matte's open; its result (success without a matte).
    uint32_t JoinMatte();
    // The first video stream of the stream set gets the clip's start timecode.
    void SetStartTimecode(const TK::Timecode& timecode);

    PropertyBag* bag_ = nullptr;
    TK::StringWPtr url_;
    int32_t kind_ = KIND_VIDEO;
    int32_t audio_number_ = 0;
    uint32_t clip_ = 0;
    // The segment the last picture came from (on the source's thread).
    std::shared_ptr<const HLS::SegmentOrigin> origin_;
    uint32_t options_ = 0;
    bool active_update_ = false;
    // A growing presentation's stall time-out, told to the caches at Announce (0: none).
    int32_t growth_wait_seconds_ = 0;
    // The stream's end was delivered: its length is final.
    std::atomic<bool> stream_ended_{false};
    bool standing_web_source_ = false;
    bool opened_ = false;
    bool pool_filled_ = false;
    UnitBuffers unit_buffers_;  // the pool as the stream manager takes it
    std::atomic<bool> stopped_{false};
    double video_rate_ = 1.0;
    double audio_rate_ = 1.0;

    static inline std::atomic<int> alive_{0};
    bool is_matte_ = false;
    HLSSource* matte_child_ = nullptr;  // until stopped
    std::unique_ptr<AlphaContractor> contractor_;
    uint32_t matte_result_ = 0;
    uint32_t notice_ = 0;
    // The events naming the picture renditions left out at the open (PictureLeftOut).
    std::vector<std::u16string> picture_left_out_;
    // The socket of the configured cache server that did not answer at the open.
    std::u16string cache_unreachable_;
    bool cache_silent_ = false;  // it took the open's connection and did not answer
    // The events naming sound renditions whose clock is not the picture's (NoteClocksApart).
    std::vector<std::u16string> clocks_apart_;
    uint64_t shortages_at_open_ = 0;  // TK::MemoryShortages() when the open began
    // What the open's wait for its first picture still waited on when it ran out: the
    // pictures read from the stream so far, and whether a segment the reading needs was
    // told late (still downloading) since the last sample.
    std::atomic<int64_t> pictures_read_{0};
    std::atomic<bool> awaiting_segment_{false};
    uint32_t FirstPictureWaitFailure() const;

    HLS::CURLDownloader* downloader_ = nullptr;
    HLS::CountedRef<HLS::DownloadManager_Impl> download_;
    HLS::CountedRef<HLS::IStreamManager> manager_;
    std::string playlist_url_;

    uint64_t timescale_ = 0;
    uint64_t frame_duration_ = 0;  // timescale units
    int64_t frame_duration_100ns_ = 0;
    StreamSet_Env stream_set_;
    TK::CriticalSection set_lock_;  // the set is read by the owner, changed by 212

    // Sample building, on the stream manager's thread.
    PipelineSampleHandle current_;
    TK::StreamBuffer_Impl::Handle held_buffer_;
    TK::StreamBuffer_Impl::Handle config_buffer_;  // SPS and PPS in start-code form
    bool key_seen_ = false;
    int64_t last_key_ = 0;
    // An open group's key picture and the pictures after it named for the frames its
    // leading pictures show: those frames depend on the frame before them (the group
    // before's), so they are decoded from that group's key picture.
    int32_t leading_left_ = 0;
    int64_t leading_key_ = 0;
    int64_t last_frame_ = -1;
    int64_t last_start_ = 0;
    int64_t last_duration_ = 0;  // of the last sample sent, which may be short
    bool slice_seen_ = false;
    bool all_intra_ = true;
    // The sample's first picture carries a recovery point (an intra-refresh stream's random
    // access point, no I picture): decoding may start at it, its pictures whole from the
    // reference picture `recovery_frames_` frame_nums later on.
    bool recovery_point_ = false;
    uint32_t recovery_frames_ = 0;
    // After a recovery point taken as a key picture: the pictures named before the first
    // frame decoding from it shows whole depend on the frame before it (`refresh_before_`,
    // decoded from an earlier random access point; -1: none, they come from it and what
    // it cannot show whole is lost). `whole_from_`: that first frame once its reference
    // picture (frame_num `refresh_target_`) has come, -1 before.
    bool refresh_open_ = false;
    uint64_t refresh_target_ = 0;
    int64_t refresh_before_ = -1;
    int64_t whole_from_ = -1;
    // Pictures a manager said the stream lacks were posted lost since the last key picture
    // taken: the next one starts decoding afresh, as after any other hole.
    bool lost_before_key_ = false;
    // Pictures begun in the sample being parsed: one may begin with pictures that are
    // decoded but shown on no frame, and only its first picture says where decoding
    // may start.
    int32_t pictures_begun_ = 0;
    // The access unit's frame_num and whether other pictures may refer to it; the
    // frame_num of the last reference picture taken since the last seek (pictures lost
    // after it left the references whole when the next one's frame_num follows it).
    // A sample that holds pictures shown on no frame ends with its last reference
    // picture, not its first: `sample_reference_num_` is that one's frame_num.
    uint64_t frame_num_ = 0;
    bool referenced_ = false;
    bool nal_referenced_ = false;  // the slice being parsed
    uint64_t sample_reference_num_ = 0;
    uint64_t max_frame_num_ = 0;
    bool reference_taken_ = false;
    uint64_t reference_frame_num_ = 0;
    FrameMetadataReader frame_metadata_;

    // The stream's length told downstream at Announce (100 ns units).
    std::atomic<int64_t> told_length_{0};
    // A segment failed and no sample has come since: the stream's end is the failure's.
    bool failed_since_sample_ = false;
    // A segment was reported not read (failed, a gap, unreadable) since the last sample.
    bool segment_unread_ = false;

    TK::CriticalSection seek_lock_;
    int pending_seeks_ = 0;
    int64_t seek_target_ = -1;  // the picture the last seek asked for
    PictureContinuity continuity_;
    // The first picture (or a seek) has set where the stream begins.
    bool begun_ = false;
    // The stream was found taken up mid-way (pictures before its first random access
    // point lost), and that was told.
    bool midway_told_ = false;
    // The stream's first picture came after segments not read (gaps at the start).
    bool begun_after_unread_ = false;
};

}  // namespace DPIPEL
