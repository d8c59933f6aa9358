#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "contract/sample_config.h"
#include "formats/avc/h264_support.h"
#include "plugins/fmp4/box_output.h"
#include "plugins/fmp4/nal_unit_support.h"

namespace QT {

// One sample waiting for the next fragment; times in 100 ns.
struct QUEUEDSAMPLE {
    QUEUEDSAMPLE* next = nullptr;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t offset = 0;  // composition time offset
    bool offsetDefined = false;
    bool key = false;
    bool keyDefined = false;
    std::vector<std::uint8_t> payload;
};

// One written fragment with a sync sample, for the random-access box.
struct FRAGMENTRECORD {
    std::uint64_t moofOffset = 0;
    std::uint64_t decodeTime = 0;
    std::uint32_t sampleNumber = 0;
};

enum TrackKind : std::int32_t { kVideoTrack = 1, kAudioTrack = 2 };

// Time from 100 ns units into a timescale, rounding half away from zero.
std::int64_t Conv(std::int64_t x, std::int64_t timescale);

// The tkhd matrix for a rotation code: a, b, u, c, d, v, x, y, w as written.
void RotationMatrix(std::uint32_t rotation, std::uint32_t displayWidth, std::uint32_t displayHeight,
                    std::uint32_t matrix[9]);

// The Macintosh language code of a language name or ISO code; 0x7FFF when unknown.
std::uint16_t LanguageCode(const char* name);

// The MPEG-4 AudioSpecificConfig of AAC LC at a rate and channel count.
std::uint16_t AudioSpecificConfig(std::int32_t sampleRate, std::int32_t channels);

struct TRACKCONSTANTS {
    std::int32_t kind = 0;
    std::int32_t index = 0;
    std::int32_t mediaTimescale = 0;
    std::int32_t movieTimescale = 0;
    std::uint64_t creationTime = 0;
    std::uint32_t trackId = 0;
    std::int32_t constantSampleSize = 0;
    std::int32_t alternateGroup = 0;
    bool enabled = true;
    bool hls = false;
};

// What a video or audio stream looks like, as the boxes describe it.
struct STREAMDESCRIPTION {
    std::int32_t videoCoding = 0;
    std::int32_t frameRate = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t displayWidth = 0;
    std::uint32_t displayHeight = 0;
    std::uint32_t rotation = 0;
    std::uint32_t aspectX = 0;
    std::uint32_t aspectY = 0;
    bool aspectDefined = false;
    std::int32_t audioCoding = 0;
    std::string language;
    std::int32_t channels = 0;
    std::int32_t bitsPerSample = 0;
    std::int32_t sampleRate = 0;
    std::int64_t bitRate = 0;
};

// The time bookkeeping of one track: first times, the held-back duration of
// the last sample and the sums the headers write.
template <class T>
struct DURATIONINFO {
    std::int32_t durationMediaTimescale = 0;
    std::int32_t durationMovieTimescale = 0;
    T firstDecodeTime = 0;  // media units
    T firstStart = 0;       // movie units
    bool hasSamples = false;
    T pendingDts = 0;
    T pendingDuration = 0;
    bool durationPending = false;
    T durationSum = 0;       // media units
    T durationSumMovie = 0;  // movie units
    std::int32_t repeatedDurations = 0;
    T startOffset = 0;  // movie units
    // A track whose first sample comes before the picture's (an AAC coder's
    // priming): its decode times move up by mediaShift so that none is
    // negative, and its edit skips the lead so it plays from the picture's start.
    T mediaShift = 0;  // media units
    T firstTicks = 0;  // 100 ns, the first sample the track received
    T leadMedia = 0;   // media units before the picture's start
    T leadMovie = 0;   // the same in movie units
    bool version1 = true;
};

// Everything of one track but its duration bookkeeping: constants, the
// sample queue, the tables of the fragment being written, the fragment
// index and the box writers below "trak".
class TRACKINFO_BASE : public NALUNITSUPPORT, public H264SUPPORT {
public:
    using Writer = std::uint32_t (TRACKINFO_BASE::*)(bool measureOnly);

    TRACKINFO_BASE(const TRACKCONSTANTS& constants, BoxBuffer* header, BoxBuffer* mdat);
    virtual ~TRACKINFO_BASE();
    TRACKINFO_BASE(const TRACKINFO_BASE&) = delete;
    TRACKINFO_BASE& operator=(const TRACKINFO_BASE&) = delete;

    virtual std::uint32_t WriteTrackHeader(bool measureOnly) = 0;
    virtual std::uint32_t WriteMediaHeader(bool measureOnly) = 0;
    virtual std::uint32_t WriteEditList(bool measureOnly) = 0;
    // Outside HLS mode always; in it only to skip a lead.
    virtual bool HasEditList() const = 0;
    virtual std::uint32_t WriteTimeToSample(bool measureOnly) = 0;
    virtual std::uint32_t WriteTrackRun(bool measureOnly, std::uint32_t firstDuration,
                                        bool equalDurations, std::uint32_t firstSize,
                                        bool equalSizes, bool allSync) = 0;
    virtual std::uint32_t WriteTrackFragment(bool measureOnly) = 0;
    virtual std::uint32_t WriteDecodeTime(bool measureOnly, std::uint64_t decodeTime) = 0;

    // Stores the private data (a copy) and the video description; takes the
    // parameter sets out of H.264 private data.
    bool SetPrivateData(const void* data, std::uint64_t length);
    void Configure(std::int32_t coding, std::int32_t frameRate, std::uint32_t width,
                   std::uint32_t height, std::uint32_t displayWidth, std::uint32_t displayHeight,
                   std::uint32_t rotation);

    // The sample queue. Enqueue gives null when no record can be made.
    QUEUEDSAMPLE* Enqueue(std::int64_t start, std::int64_t end);
    QUEUEDSAMPLE* Head();
    QUEUEDSAMPLE* PopHead();
    std::int32_t QueuedCount() const { return queued_; }
    std::int64_t LastQueuedEnd() const { return lastQueuedEnd_; }

    // Pending side data: replaced by every call, used by the next sample
    // when the intervals are equal.
    void SetSideData(std::int64_t start, std::int64_t end, const ICodecSampleConfig* config);
    void TakeSideData(std::int64_t start, std::int64_t end, QUEUEDSAMPLE* sample);
    bool SideDataPending() const { return sidePending_; }

    void ClearFragment();
    void ChoosePlan();

    // Writers below "trak" and of the fragment level.
    std::uint32_t WriteTrak(bool measureOnly);
    std::uint32_t WriteMediaVideo(bool measureOnly);
    std::uint32_t WriteMediaAudio(bool measureOnly);
    std::uint32_t WriteMediaHandler(bool measureOnly);
    std::uint32_t WriteMediaInfoVideo(bool measureOnly);
    std::uint32_t WriteMediaInfoAudio(bool measureOnly);
    std::uint32_t WriteDataHandler(bool measureOnly);
    std::uint32_t WriteDataInfo(bool measureOnly);
    std::uint32_t WriteSampleTable(bool measureOnly);
    std::uint32_t WriteSampleDescriptionAvc(bool measureOnly);
    std::uint32_t WriteSampleDescriptionAv1(bool measureOnly);
    std::uint32_t WriteSampleDescriptionAac(bool measureOnly);
    std::uint32_t WritePixelAspect(bool measureOnly);
    std::uint32_t WriteCompositionOffsets(bool measureOnly);
    std::uint32_t WriteSyncSamples(bool measureOnly);
    std::uint32_t WriteSampleToChunk(bool measureOnly);
    std::uint32_t WriteSampleSizes(bool measureOnly);
    std::uint32_t WriteChunkOffsets(bool measureOnly);
    // The sample tables of a track whose samples all have the constant
    // sample size (uncompressed sound, one sample a media unit): each queued
    // block is one chunk of whole samples.
    std::uint32_t WriteConstantTimeToSample(bool measureOnly);
    std::uint32_t WriteConstantSampleToChunk(bool measureOnly);
    std::uint32_t WriteConstantSampleSizes(bool measureOnly);
    std::uint32_t WriteTrackExtends(bool measureOnly);
    std::uint32_t WriteTrackFragmentHeader(bool measureOnly, std::uint32_t defaultDuration,
                                           bool hasDefaultDuration, std::uint32_t defaultSize,
                                           bool hasDefaultSize, bool hasDefaultFlags);
    std::uint32_t WriteFragmentRandomAccess(bool measureOnly);
    std::uint32_t WriteNothing(bool) { return 0; }

    TRACKCONSTANTS constants;
    STREAMDESCRIPTION stream;
    std::vector<std::uint8_t> privateData;

    // The fragment being written.
    std::vector<std::int64_t> durations;
    std::vector<std::int64_t> compositionOffsets;
    bool compositionUsed = false;
    std::int32_t compositionRepeats = 0;
    std::vector<std::int64_t> sampleOffsets;
    std::vector<std::int32_t> sizes;
    std::vector<std::int32_t> syncSamples;
    std::int64_t baseDataOffset = 0;
    std::int32_t runDataOffset = 0;
    std::uint64_t moofOffset = 0;  // of the fragment being written
    bool emptyMark = false;

    std::vector<FRAGMENTRECORD> fragmentIndex;

    // The writer plan.
    Writer sampleDescription = &TRACKINFO_BASE::WriteNothing;
    Writer timeToSample = &TRACKINFO_BASE::WriteNothing;
    Writer sampleToChunk = &TRACKINFO_BASE::WriteNothing;
    Writer sampleSizesWriter = &TRACKINFO_BASE::WriteNothing;
    Writer mediaBox = &TRACKINFO_BASE::WriteNothing;
    Writer chunkOffsets = &TRACKINFO_BASE::WriteChunkOffsets;
    Writer dataInformation = &TRACKINFO_BASE::WriteDataInfo;
    Writer trackExtension = &TRACKINFO_BASE::WriteNothing;

    const char* dataHandlerName = "Apple Alias Data Handler";
    const char* dataReferenceType = "alis";
    const char* manufacturer = "appl";

protected:
    BoxBuffer* header_;
    BoxBuffer* mdat_;

private:
    std::uint32_t WriteVideoSampleEntry(bool measureOnly, const char* type, const char* compressor,
                                        Writer configuration);
    std::uint32_t WriteAvcConfiguration(bool measureOnly);
    std::uint32_t WriteAv1Configuration(bool measureOnly);
    std::uint32_t Call(Writer writer, bool measureOnly) { return (this->*writer)(measureOnly); }
    // The samples of each chunk, or false when a chunk does not hold whole
    // samples of the constant size.
    bool ConstantSamplesPerChunk(std::vector<std::uint32_t>* counts) const;

    std::mutex queueLock_;
    QUEUEDSAMPLE* head_ = nullptr;
    QUEUEDSAMPLE* tail_ = nullptr;
    std::int32_t queued_ = 0;
    std::int64_t lastQueuedEnd_ = 0;

    std::int64_t sideStart_ = 0;
    std::int64_t sideEnd_ = 0;
    SAMPLECONFIG::SAMPLECONFIG side_;
    bool sidePending_ = false;
};

template <class D>
class BasicTRACKINFO;

// The record every track of the multiplexer is.
template <>
class BasicTRACKINFO<DURATIONINFO<std::int64_t>> final : public TRACKINFO_BASE,
                                                         public DURATIONINFO<std::int64_t> {
public:
    BasicTRACKINFO(const TRACKCONSTANTS& constants, BoxBuffer* header, BoxBuffer* mdat);

    std::uint32_t WriteTrackHeader(bool measureOnly) override;
    std::uint32_t WriteMediaHeader(bool measureOnly) override;
    std::uint32_t WriteEditList(bool measureOnly) override;
    bool HasEditList() const override { return !constants.hls || leadMedia > 0; }
    std::uint32_t WriteTimeToSample(bool measureOnly) override;
    std::uint32_t WriteTrackRun(bool measureOnly, std::uint32_t firstDuration, bool equalDurations,
                                std::uint32_t firstSize, bool equalSizes, bool allSync) override;
    std::uint32_t WriteTrackFragment(bool measureOnly) override;
    std::uint32_t WriteDecodeTime(bool measureOnly, std::uint64_t decodeTime) override;

    // The first sample the track ever receives fixes its first times.
    void NoteFirstSample(std::int64_t start);
    // Sets the lead of a track whose first sample starts before `pictureStart`
    // (100 ns); none for a later one.
    void SetPictureStart(std::int64_t pictureStart);
    bool receivedSample = false;
    // Accounts one sample taken into the fragment at mdat offset `offset`;
    // `index` is its position in the fragment. 0 or 0xB00E0008 (with
    // decodeOrderBroken set when the sample's decode time lies before the one
    // before it).
    bool decodeOrderBroken = false;
    std::int32_t AddToFragment(const QUEUEDSAMPLE& sample, std::int64_t offset, std::int32_t index,
                               bool firstInFragment);
    // Appends the held-back duration and recomputes the sums.
    void CloseDurations();
    void CountCompositionRepeats();
};

using TRACKINFO = BasicTRACKINFO<DURATIONINFO<std::int64_t>>;

}  // namespace QT
