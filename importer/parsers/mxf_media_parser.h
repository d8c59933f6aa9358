#pragma once
// The container parser of the media-server source: MXF bytes in, stream
// properties and pipeline samples of the one selected stream out.

#include <atomic>
#include <cstdint>
#include <vector>

#include "formats/anc/smpte436_parser.h"
#include "formats/mpeg/wrapped_parsers.h"
#include "formats/mxf/mxf_stream_parser.h"
#include "framework/media/caption_state.h"
#include "importer/base/pipeline_node.h"
#include "importer/base/sample_meta.h"
#include "importer/base/stream_properties.h"
#include "importer/parsers/frame_metadata_reader.h"
#include "importer/parsers/picture_size_probe.h"
#include "toolkit/stream_buffer.h"

namespace DPIPEL {

// The container-parser interface of the sources; every operation but Feed
// answers an importer result code.
class MediaParser {
public:
    enum State : int32_t { kNew = 0, kReadingHeader = 1, kHeaderComplete = 2 };

    MediaParser(QueueHandle owner, PipelineConfiguration* configuration)
        : owner_(owner), configuration_(configuration) {}
    virtual ~MediaParser() = default;
    MediaParser(const MediaParser&) = delete;
    MediaParser& operator=(const MediaParser&) = delete;

    virtual int32_t Feed(const TK::StreamBuffer_Impl::Handle& buffer) = 0;
    virtual uint32_t GetStreamSet(StreamSet_Env& set) = 0;
    virtual uint32_t GetSelectedProperties(StreamProperties_Env& properties) = 0;
    virtual uint32_t SelectStream(int32_t kind, int32_t index) = 0;
    virtual uint32_t Restart(int32_t mode) = 0;
    virtual uint32_t SetStartTimecode(const TK::Timecode& timecode) = 0;
    virtual uint32_t Discontinue() = 0;
    virtual uint32_t EndOfStream() = 0;
    virtual uint32_t SetTimeBase(int64_t videoTime, int64_t audioTime) = 0;

    int32_t CurrentState() const { return parserState_; }
    int32_t SelectedKind() const { return selectedKind_; }
    int32_t SelectedIndex() const { return selectedIndex_; }
    uint32_t SelectedStreamNumber() const { return selectedNumber_; }

protected:
    int32_t parserState_ = kNew;
    QueueHandle owner_;
    PipelineConfiguration* configuration_;
    int32_t selectedKind_ = MEDIA_NONE;
    int32_t selectedIndex_ = -1;
    uint32_t selectedNumber_ = 0;
    PipelineSampleHandle current_;
};

// The MXF container parser. Samples reference the fed stream buffers (no
// essence byte is copied); the header is copied once. Reports to its owner:
// MSG_SERVER_SAMPLE_REQUEST (sent) once the header is understood,
// MSG_SAMPLE (posted) per finished sample, MSG_DISCONTINUITY (posted) by
// Discontinue.
class MXFMediaParser : public MediaParser,
                       public MXF::MXFStreamParser,
                       public IAVCCallback,
                       public IADTSCallback,
                       public MXF::SMPTE436Callbacks,
                       public SMPTE::SMPTE291Parser,
                       public EIA::EIA708Parser {
public:
    static constexpr uint32_t kAudioWrappers = 32;

    MXFMediaParser(QueueHandle owner, PipelineConfiguration* configuration);
    ~MXFMediaParser() override;

    int32_t Feed(const TK::StreamBuffer_Impl::Handle& buffer) override;
    uint32_t GetStreamSet(StreamSet_Env& set) override;
    uint32_t GetSelectedProperties(StreamProperties_Env& properties) override;
    uint32_t SelectStream(int32_t kind, int32_t index) override;
    uint32_t Restart(int32_t mode) override;
    uint32_t SetStartTimecode(const TK::Timecode& timecode) override;
    uint32_t Discontinue() override;
    uint32_t EndOfStream() override;
    uint32_t SetTimeBase(int64_t videoTime, int64_t audioTime) override;

    bool HeaderOk() const { return headerOk_; }
    // Whether the video stream's size is final: the first picture's sequence
    // parameter set gave it, or the first picture (or the stream) ended
    // without one, or the streams were handed out. True without video.
    bool PictureSizeSettled() const { return sizeSettled_.load(); }
    const TK::StreamBuffer_Impl::Handle& HeaderBuffer() const { return header_; }
    // The sequence number the next per-frame metadata payload gets.
    uint32_t UserDataSequence() const { return frameMetadata_.Sequence(); }
    uint64_t UserDataCapacity() const { return frameMetadata_.Capacity(); }

    // The ancillary reader: one element's ST 436 data, after its start.
    void StartAncillaryElement() { ResetAncillary(); }
    void ParseAncillary(const uint8_t* data, uint32_t size) { st436_.Parse(data, size); }
    // The sample being built (its captions, frame number, marks).
    const SampleMeta_I& CurrentMeta() { return Meta(); }

    // 90 kHz grid snapping of a time in 100 ns.
    static int64_t Snap(int64_t time);
    // Pixel aspect reduction of x:y by their greatest common divisor as the
    // writer's search finds it.
    static void ReduceAspect(uint32_t& x, uint32_t& y);

protected:
    // MXF stream parser hooks.
    void OnHeaderComplete(int32_t position, bool resolved) override;
    void OnContentPackage(int32_t position) override;
    void OnElementStart(int32_t position, uint32_t trackNumber, MXF::TrackRecord* track,
                        uint64_t valueLength, int64_t frameCounter) override;
    void OnElementData(int32_t position, MXF::TrackRecord* track, const uint8_t* data,
                       uint32_t size) override;
    void OnElementEnd(int32_t position, MXF::TrackRecord* track) override;

    // IAVCCallback
    void OnPictureStart(int32_t track, int32_t position, int32_t notIdr) override;
    void OnPictureTime(int32_t track, int64_t time) override;
    void OnUserDataBegin(int32_t mode, int32_t track, int32_t position, int64_t size) override;
    void OnUserDataChunk(int32_t mode, int32_t track, int32_t position, const uint8_t* bytes,
                         int32_t count, bool complete) override;
    // IADTSCallback
    void OnFrameStart(int32_t track, int32_t position) override;
    void OnFrameTime(int32_t track, int64_t time, int64_t sampleRate) override;
    void OnFramePayload(int32_t track, int32_t position, int64_t time, int32_t length) override;

    // ST 436, SMPTE 291 and caption packets (the ancillary path).
    void OnLine(uint64_t position, uint16_t line, uint8_t wrapping, uint8_t coding,
                uint16_t samples, uint32_t arrayCount, uint32_t elementSize) override;
    void OnCaptionData(uint64_t position, uint8_t did, uint8_t sdid, const uint8_t* bytes,
                       uint32_t count) override;
    void OnPayload(uint64_t position, const uint8_t* bytes, uint32_t count) override;
    void OnPacket(uint64_t position, uint8_t did, uint8_t sdid, int type, uint8_t count) override;
    void OnPacketData(uint64_t position, const uint8_t* bytes, uint32_t count) override;
    void OnCCData(int64_t offset, int32_t ccType, uint8_t data1, uint8_t data2) override;

private:
    void BuildStreams();
    void AddVideoStream(const TK::Ptr<TK::ID_I>& id);
    // The file's start timecode onto the video stream, from the timecode
    // track of the material package, else of the source package.
    void AddStartTimecode();
    // Width, height and pixel aspect of the video stream for pictures of w x h.
    void SetPictureSize(uint32_t w, uint32_t h);
    // Reads the size off the first picture's sequence parameter set.
    void ProbePictureSize(MXF::TrackRecord* track, const uint8_t* data, uint32_t size);
    void SettlePictureSize() { sizeSettled_.store(true); }
    void AddAudioStreams(const TK::Ptr<TK::ID_I>& id, bool omneonRate, bool omneonVersion);
    bool AudioNamesDiffer(uint32_t maxAudio) const;
    void Emit(bool final);
    void EmitAudio(bool final);
    // Sends the frame held back until the next one gave its duration.
    void PostPendingAudio(int64_t duration);
    // Resets the ancillary parsers at an element start.
    void ResetAncillary();
    SampleMeta_I& Meta() { return MetaOf(current_.Get()); }
    uint32_t MaxAudio() const;

    TK::StreamBuffer_Impl::Handle input_;
    PipelineSampleHandle collecting_;
    TK::StreamBuffer_Impl::Handle header_;
    StreamSet_Env set_;
    StreamProperties_Env selected_;
    WrappedAVCParser video_;
    WrappedADTSParser audio_[kAudioWrappers];
    int32_t frameStart_[kAudioWrappers] = {};
    bool headerOk_ = false;
    // The picture track whose first picture gives the video size, its
    // descriptor and whether the writer's display-size aspect rule applies.
    uint32_t pictureNumber_ = 0;
    MXF::PictureDescriptorRecord* pictureDescriptor_ = nullptr;
    bool displayAspect_ = false;
    PictureSizeProbe sizeProbe_;
    bool probeFed_ = false;
    std::atomic<bool> sizeSettled_{true};
    // Why the file is not read (its picture's coding), success when it is.
    uint32_t refusal_ = Result::kSuccess;
    uint32_t elementTrack_ = 0;
    uint32_t ancNumber_ = 0;
    bool videoSelected_ = false;
    int64_t frameDuration_ = 0;
    bool keySeen_ = false;
    int64_t lastKeyFrame_ = 0;
    PipelineSampleHandle pendingAudio_;
    int64_t lastFrame_ = 0;
    // A picture was posted since the last seek (lastFrame_ is then the one before the next).
    bool pictureSinceSeek_ = false;
    int64_t lastStart_ = 0;
    int64_t lastDuration_ = 1;
    // Bytes of the current sample before its latest range (audio cutting).
    int64_t bytesBeforeRange_ = 0;
    // Whether the current sound sample begins where an ADTS frame begins.
    bool framed_ = false;
    bool soundless_ = false;  // the frame being cut holds no sound
    bool frameNumberGiven_ = false;

    // Ancillary data.
    MXF::SMPTE436Parser st436_;
    bool lineAccepted_ = false;
    uint32_t pairCounts_[2] = {};
    FrameMetadataReader frameMetadata_;
};

}  // namespace DPIPEL
