#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract/multiplexer_interface.h"
#include "formats/mxf/buffer.h"
#include "formats/mxf/data_sink.h"
#include "formats/mxf/image.h"
#include "formats/mxf/partition.h"
#include "formats/mxf/rip.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"
#include "plugins/mxf/mux/avc_coded_layout.h"
#include "plugins/mxf/mux/header_build.h"
#include "plugins/mxf/mux/identifier_generator.h"
#include "plugins/mxf/mux/mux_profiles.h"
#include "plugins/mxf/mux/mux_records.h"
#include "plugins/mxf/mux/output_staging.h"
#include "plugins/mxf/mux/sample_queue.h"
#include "plugins/mxf/mux/shown_positions.h"
#include "toolkit/timecode.h"

namespace MXF {
class Indexer;
}

namespace MXFMux {

// The edit-rate grid that video times are aligned to.
class VideoFlywheel : public QXLibrary::QXLOGX {
public:
    static constexpr int64_t kTimeBase = 10000000;  // 100 ns units

    void SetRate(int64_t numerator, int64_t denominator) {
        editRateNumerator = numerator;
        editRateDenominator = denominator;
        timeBase = kTimeBase;
    }

    int64_t editRateNumerator = 25;
    int64_t editRateDenominator = 1;
    int64_t offset = 0;  // 100 ns units
    int64_t timeBase = kTimeBase;
};

class MXFMULTIPLEXER;

// Builds edit units out of the queued samples after every OnSample and at
// End, under the multiplexer's lock; its result becomes the write state.
// Without one the samples wait in their queues until Reset.
class EditUnitAssembler {
public:
    virtual ~EditUnitAssembler() = default;
    virtual int32_t Assemble(MXFMULTIPLEXER& mux, bool atEnd) = 0;
};

// The MXF OP1a multiplexer (object 46): it checks the tracks and picks a mux
// profile at Initialise, queues the encoded samples, and writes the file
// strictly forward through its output callback in 16,384-byte blocks.
class MXFMULTIPLEXER : public IKelixMultiplexer,
                       public QXLibrary::QXLOGX,
                       public QXLibrary::USECOUNT,
                       public MXFDataSinkI {
public:
    static constexpr int32_t kMaxTimecodeTracks = 2;
    static constexpr uint32_t kElementBufferSize = 16384;
    static constexpr uint32_t kVideoBufferSize = 8192;
    static constexpr uint32_t kAudioBufferSize = 1024;
    static constexpr uint32_t kAncBufferSize = 200;
    static constexpr uint32_t kTimecodeBufferSize = 16;
    static constexpr uint64_t kMaxCaptionBytes = 255;

    MXFMULTIPLEXER();
    ~MXFMULTIPLEXER() override;

    // ICodecSampleCallback.
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    void OnError(std::int32_t code) override;

    // IKelixMultiplexer.
    IKelixMultiplexer* GetInterface() override { return this; }
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                            EXTRATRACKLIST** extra) override;
    std::int32_t Begin() override;
    std::int32_t End() override;
    std::int32_t Reset() override;

    // MXFDataSinkI: bytes of the file, staged and sent in 16,384-byte blocks.
    bool Write(const void* bytes, int32_t count) override;
    int64_t Position() override { return writePosition_; }
    void Status(int32_t& status) override { status = outputFailure_; }

    // Seams of the write road.
    void SetAssembler(EditUnitAssembler* assembler) { assembler_ = assembler; }
    MXF::IdentifierGenerator& Identifiers() { return identifiers_; }
    // The built-in assembly of edit units (used when no assembler is set).
    int32_t AssembleEditUnits();
    // The clock whose UTC seconds become the creation time of the file.
    void SetClock(std::int64_t (*clock)()) { clock_ = clock; }

    // State, for the write road and the tests.
    bool IsInitialised() const { return initialised_ != 0; }
    const MuxProfile* Profile() const { return profile_.get(); }
    const MuxCreationTime& CreationTime() const { return creationTime_; }
    const MuxVideoTrack& VideoTrack() const { return videoTrack_; }
    const MuxSoundTracks& SoundTracks() const { return soundTracks_; }
    const MuxTimecodeTrack& TimecodeTrack() const { return timecodeTrack_; }
    const MuxDataTrack& DataTrack() const { return dataTrack_; }
    const MuxLanguageTrack& LanguageTrack() const { return languageTrack_; }
    const VideoFlywheel& Flywheel() const { return flywheel_; }
    uint8_t FooterMetadata() const { return footerMetadata_; }
    bool HasAncTrack() const { return ancTrack_ != 0; }
    bool HasLanguage() const { return language_ != 0; }
    bool IsDraining() const { return draining_ != 0; }
    int32_t EndedStreams() const { return endedStreams_; }
    int32_t ExpectedEnds() const { return expectedEnds_; }
    int32_t VideoCount() const { return videoCount_; }
    int32_t AudioCount() const { return audioCount_; }
    int32_t TimecodeCount() const { return timecodeCount_; }
    int64_t VideoSamples() const { return videoSamples_; }
    double PartitionThreshold() const { return partitionThreshold_; }
    double EditUnitDuration() const { return editUnitDuration_; }
    int32_t WriteState() const { return writeState_; }
    bool HoldsParameters() const { return parameters_ != nullptr; }
    bool HoldsOutput() const { return output_ != nullptr; }
    bool HasImage() const { return static_cast<bool>(image_); }
    SampleQueue& VideoQueue() { return videoQueue_; }
    SampleQueue& AudioQueue(int32_t index) { return audioQueues_[index]; }
    SampleQueue& TimecodeQueue(int32_t index) { return timecodeQueues_[index]; }
    SampleQueue& AncQueue() { return ancQueue_; }
    MXF::Image_Impl* Image() const { return image_.Get(); }
    MXF::BufferPool_Impl* ElementPool() const { return elementPool_.Get(); }
    TK::Timecode& RunningTimecode() { return runningTimecode_; }
    MXF::Indexer* EssenceIndexer() const { return indexer_.get(); }
    bool HeaderWritten() const { return headerWritten_; }
    int32_t ContinuityCounter() const { return continuityCounter_; }
    int32_t AudioSwapBytes() const { return audioSwapBytes_; }

private:
    friend class InitialiseRun;

    // Empties the queues, lets go of what Initialise took and clears the
    // initialised flag; pools and counters stay for the next run.
    void ResetCleanUp();
    void PreparePools();
    // Sends the staged bytes (End's last block).
    int32_t FlushStaging();
    // A partition pack of the file with the profile's labels in its batch.
    MXF::Ptr<MXF::Partition_Impl> NewPartition(int32_t kind, bool closed, bool complete);
    MXF::Ptr<MXF::Partition_Impl> NewBodyPartition(uint32_t indexSID, uint32_t bodySID);
    // The header partition with its metadata, and the first body partition.
    int32_t WriteHeader();
    // The first timecode sample: timecode tracks into both packages, then
    // the header once the last timecode track has delivered.
    int32_t OnFirstTimecode(std::uint32_t index, const void* data, std::uint64_t length);
    // A body partition whose pack waits for the next edit unit.
    int32_t WritePendingBody();
    // At a partition cut: the index partition, then the next body partition.
    int32_t CutBodyPartition();
    int32_t WriteFooter();
    // Codes what the image holds; false leaves it unwritten.
    bool CodeImage();
    // Writes and empties the image; false when the sink refused.
    bool WriteImage();
    // One edit unit of the video sample at the queue's head; false when the
    // audio or timecode of it has not arrived yet.
    bool ReadyForEditUnit(int64_t editStart, int64_t editEnd, int64_t taken[]);
    // A coded sound frame of the track lasts longer than an edit unit (AAC
    // at 50p and 59.94p): some content packages have no frame beginning in
    // them.
    bool SoundFramesOutlastEditUnits(int32_t track) const;
    // Whether sound that starts at soundStart (100 ns) begins at or after
    // time, at the sample rate.
    static bool BeginsAtOrAfter(int64_t soundStart, int64_t time, int64_t rate);
    // Keeps the sample's ADTS header as the track's, when it has one.
    void NoteAdtsHeader(int32_t track, const QueuedSample& sample);
    // Whether the track's ADTS header is known (from a frame written or the
    // next one queued).
    bool KnowsAdtsHeader(int32_t track);
    // An AAC access unit without sound, with the track's ADTS header.
    void AddSoundlessUnit(MXF::EssenceElement_Impl* element, int32_t track);
    // The video stream has ended and one picture is left.
    bool LastPicture() const;
    // PCM goes out by time, the samples due by each edit unit's end, not in
    // the blocks it came in.
    bool PcmSharedByTime() const;
    // Takes off the sound queues what ends by the first edit unit's start.
    void DropLeadingSound(int64_t editStart);
    // The coded edit unit of the picture at the queue's head, its sound,
    // ANC and system item taken off their queues; null when it did not code.
    MXF::Ptr<MXF::EditUnit_Impl> BuildEditUnit(int64_t editStart, const int64_t taken[]);
    // shownPosition: the edit unit, counted from the first, in which the
    // unit's picture is shown (its stored position when not reordered).
    int32_t WriteEditUnit(MXF::EditUnit_Impl* unit, int64_t shownPosition);
    // A picture that leaves an edit unit without one, or names one taken:
    // the file is refused with a text naming the place; false when none.
    bool RefusesPlace(ShownPositions::Fault fault);
    // Ends the file: the code Stop reports, and the text that says why.
    void Refuse(int32_t code, const std::string& text);
    // Where the index states one size for every edit unit: an H.264 picture
    // decoded from others is refused (true), as no reader could begin at it.
    bool RefusesPredictedPicture(const QueuedSample& picture);
    // Where the input stated its pictures progressive (which the picture
    // descriptor states): an H.264 picture coded interlaced is refused (true),
    // as the file would describe it wrongly.
    bool RefusesLayout(const QueuedSample& picture);
    // Where the index states one size for every edit unit and where each
    // element lies in it (the first edit unit's): an edit unit of another
    // layout (a larger picture) refuses the file (false). Smaller pictures
    // are filled to their slot as the edit unit is built.
    bool HoldsConstantSize(MXF::EditUnit_Impl* unit);
    // Tells the output, once, of silence that made up sound ending before
    // the pictures.
    void TellSilence();
    // What a profile of one edit-unit size takes, and where the rest goes.
    std::string ConstantSizeTakes() const;
    // The time of an edit unit counted from the first, as "0.040 s".
    std::string FileTime(int64_t position) const;
    std::string ProfileName() const;
    // The code a refused input gives (0 while none): the write state says
    // only that the file failed.
    int32_t FailureCode() const {
        return refusal_ != 0 ? refusal_ : KelixResult::kMultiplexerInternal;
    }
    // The start (100 ns) of edit unit frame on the edit-rate grid, and the
    // edit unit nearest to a time.
    int64_t GridTime(int64_t frame) const;
    int64_t GridFrame(int64_t time) const;
    // The indexer describes the content package in the header, which then
    // waits for the first edit unit.
    bool HeaderWaitsForEditUnit();
    void AddSystemItem(MXF::EditUnit_Impl* unit);
    void AddSoundElements(MXF::EditUnit_Impl* unit, const int64_t taken[]);
    void AddElementBytes(MXF::EssenceElement_Impl* element, std::vector<uint8_t> bytes,
                         int32_t swapBytes);
    void AppendElementBytes(MXF::EssenceElement_Impl* element, const uint8_t* bytes,
                            uint64_t count);
    // Bytes of one PCM sample frame of a sound track (0 when unknown).
    int64_t PcmFrameBytes(int32_t track) const;
    void AddElementBytes(MXF::EssenceElement_Impl* element, const QueuedSample& sample,
                         int32_t swapBytes);
    int32_t QueueSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                        std::int64_t end, const void* data, std::uint64_t length);
    int32_t NextIdentifier() { return nextIdentifier_++; }

    IndexerSlot indexer_;
    int32_t audioSwapBytes_ = 0;  // >0: big-endian PCM of this sample width
    int32_t continuityCounter_ = 0;
    MXF::Ptr<MXF::Partition_Impl> headerPartition_;
    int64_t lastPartitionOffset_ = 0;
    MXF::Ptr<MXF::RandomIndexPack_Impl> randomIndexPack_;
    QXLibrary::CriticalSection lock_;
    std::unique_ptr<MuxProfile> profile_;
    MuxCreationTime creationTime_;
    MuxVideoTrack videoTrack_;
    MuxSoundTracks soundTracks_;
    MuxTimecodeTrack timecodeTrack_;
    MuxDataTrack dataTrack_;
    MuxLanguageTrack languageTrack_;
    uint8_t footerMetadata_ = 0;
    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* output_ = nullptr;
    int32_t videoCount_ = 0;
    int32_t audioCount_ = 0;
    int32_t timecodeCount_ = 0;
    int32_t extraCount_ = 0;
    int32_t expectedEnds_ = 0;
    int32_t ancTrack_ = 0;
    int32_t nextIdentifier_ = 1;
    uint8_t initialised_ = 0;
    uint8_t pendingBody_ = 0;
    uint8_t language_ = 0;
    uint8_t ancAllowed_ = 1;
    MXF::Ptr<MXF::Partition_Impl> pendingBodyPartition_;
    int32_t endedStreams_ = 0;
    uint8_t draining_ = 0;
    uint8_t alpha_ = 0;
    int32_t alphaIndex_ = 0;
    MXF::Ptr<MXF::Image_Impl> image_;
    int64_t essenceStart_ = 0;
    // Bytes of edit units written so far: the essence stream offset that
    // index entries and body partition packs (BodyOffset) give, which leaves
    // out the partition packs and index partitions between them.
    int64_t essenceBytes_ = 0;
    bool firstEditUnitWritten_ = false;
    uint8_t videoEnded_ = 0;
    uint8_t ending_ = 0;  // End's assembly run
    int64_t writePosition_ = 0;
    double partitionClock_ = 0;
    double partitionThreshold_ = 0;
    double editUnitDuration_ = 0;
    int64_t videoSamples_ = 0;
    int32_t writeState_ = 0;
    int32_t outputFailure_ = 0;
    int32_t outputResult_ = 0;
    TK::Timecode runningTimecode_;
    VideoFlywheel flywheel_;
    SampleQueue videoQueue_;
    SampleQueue audioQueues_[kMaxSoundTracks];
    SampleQueue timecodeQueues_[kMaxTimecodeTracks];
    SampleQueue ancQueue_;
    int16_t audioOffsets_[kMaxSoundTracks] = {};
    // One-element-per-edit-unit (PCM) profiles: the sound samples written per
    // track, counted from the first edit unit's start, so each edit unit
    // takes the samples due by its end whatever blocks the sound came in.
    int64_t soundWritten_[kMaxSoundTracks] = {};
    // Where every edit unit has one size: the silence (bytes) that makes up
    // this edit unit's sound after the sound ended, and the samples of it
    // written per track.
    int64_t silence_[kMaxSoundTracks] = {};
    int64_t silenceWritten_[kMaxSoundTracks] = {};
    int64_t silencedEditUnits_ = 0;
    int64_t firstEditStart_ = 0;
    // The first content package's edit unit on the grid, and the packages
    // written since: package n holds edit unit firstEditFrame_ + n.
    int64_t firstEditFrame_ = 0;
    int64_t editUnitsWritten_ = 0;
    // The edit units the pictures named, in coded order.
    ShownPositions shownPositions_;
    // How each H.264 picture is coded, against the layout the input stated.
    AvcCodedLayout codedLayout_;
    int32_t refusal_ = 0;
    int32_t videoCoding_ = 0;
    // The size every edit unit takes where the index states one (the first
    // edit unit's); 0 until it is written.
    int64_t constantEditUnitSize_ = 0;
    // There: where each essence element begins, and where the picture's slot
    // ends (the next element's start).
    std::vector<int64_t> constantStarts_;
    int64_t pictureSlotEnd_ = 0;
    static constexpr size_t kAdtsHeaderBytes = 7;
    uint8_t adtsHeaders_[kMaxSoundTracks][kAdtsHeaderBytes] = {};
    bool adtsHeaderKnown_[kMaxSoundTracks] = {};
    MXF::Ptr<MXF::BufferPool_Impl> videoPool_;
    MXF::Ptr<MXF::BufferPool_Impl> audioPool_;
    MXF::Ptr<MXF::BufferPool_Impl> ancPool_;
    MXF::Ptr<MXF::BufferPool_Impl> timecodePool_;
    MXF::Ptr<MXF::BufferPool_Impl> elementPool_;
    OutputStaging staging_;
    MXF::IdentifierGenerator identifiers_;
    EditUnitAssembler* assembler_ = nullptr;
    std::int64_t (*clock_)() = nullptr;
    bool headerWritten_ = false;
};

// The offset (100 ns) that puts a video sample starting at start, moved by
// the running offset, on the nearest point of the edit-rate grid; the
// running offset itself when it already is on one.
int64_t AlignedOffset(int64_t numerator, int64_t denominator, int64_t start, int64_t offset);

// The bytes of one ST 436 ANC element payload carrying caption bytes (1 to
// 255): one packet on line 9, 8-bit samples, DID 0x61, SDID 0x01.
std::vector<uint8_t> CaptionAncPacket(const void* captions, uint8_t count);

}  // namespace MXFMux
