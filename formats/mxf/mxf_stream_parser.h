/*
 * Holds the state that turns one forward pass over MXF bytes into a linked model and a series of
 * hooks. Feed passes bytes to the KLV parser, whose callbacks land on this same object. Metadata
 * goes into fixed tables and, for the looser pieces, temporary lists, which Resolve then joins by
 * UID and track ID. From there on the essence callbacks look up a track in the tables and fire the
 * element hooks. Resolution has to come before the first element hook, because the hooks hand out
 * tracks whose kind and index are set there.
 */
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "formats/mxf/edit_unit.h"
#include "formats/mxf/mxf_desc_meta_parser.h"
#include "formats/mxf/mxf_klv_parser.h"
#include "formats/mxf/mxf_meta_set_parser.h"
#include "formats/mxf/mxf_model.h"

namespace MXF {

// The importer's MXF reader as one object: feeds the KLV parser, reads the
// header metadata into a fixed-capacity model, resolves it at the first
// essence, and then routes essence elements to the tracks whose TrackNumber
// they carry, counting content packages. Owners derive from it and override
// the hooks.
class MXFStreamParser : public SystemParser,
                        public SystemCallbacks,
                        public MetaSetParser,
                        public MetaSetCallbacks,
                        public DescMetaParser,
                        public DescMetaCallbacks,
                        public SystemSetParser,
                        public SystemSetCallbacks {
public:
    // Size of deltas_. Values past it are still decoded but dropped, so an array of 40 values
    // yields its first 31.
    static constexpr uint32_t kMaxTimingDeltas = 31;

    MXFStreamParser();
    ~MXFStreamParser() override;

    // The base is named because an unqualified Feed here would call this method again without end.
    void Feed(const uint8_t* data, uint32_t size) { SystemParser::Feed(data, size); }
    void Flush() { SystemParser::Flush(); }
    // clear: forget the model; otherwise restart parsing after a reposition,
    // keeping it.
    void Reset(bool clear);

    PackageRecord* GetSourcePackage(uint32_t index);
    // The n-th resolved track of source package 0 whose kind record has the
    // given kind (1 picture, 2 sound, 3 ANC, 4 timecode).
    TrackRecord* FindTrack(uint32_t n, int32_t kind);

    // The model, read by owners after OnHeaderComplete.
    const RecordTable<PackageRecord, 4>& SourcePackages() const { return sourcePackages_; }
    const RecordTable<PackageRecord, 4>& MaterialPackages() const { return materialPackages_; }
    // Records hold raw pointers to one another across these tables, such as a track's kind
    // pointing into the sound or timecode table. A copied table still points into this parser, so
    // the copy must not outlive it.
    const RecordTable<TrackRecord, 160>& Tracks() const { return tracks_; }
    const RecordTable<PictureDescriptorRecord, 1>& Pictures() const { return pictures_; }
    const RecordTable<SoundDescriptorRecord, 32>& Sounds() const { return sounds_; }
    const RecordTable<AncDescriptorRecord, 4>& Ancs() const { return ancs_; }
    const RecordTable<MultipleDescriptorRecord, 4>& Multiples() const { return multiples_; }
    const RecordTable<TimecodeRecord, 4>& Timecodes() const { return timecodes_; }
    const RecordTable<DescriptiveRecord, 160>& Descriptives() const { return descriptives_; }
    // Identification strings; empty when absent.
    const std::u16string& CompanyName() const { return company_.text; }
    const std::u16string& ProductName() const { return product_.text; }
    const std::u16string& VersionString() const { return version_.text; }
    bool IsOPAtom() const { return opAtom_; }
    // False means either that resolution failed or that it has not run yet, so the value counts
    // only from OnHeaderComplete on.
    bool Resolved() const { return resolutionResult_; }
    // Zero-based number of the current content package; it stays 0 throughout the first one.
    int64_t FrameCounter() const { return frameCounter_; }
    // Returns the parser's own buffer, which the next timing array overwrites from the start. The
    // count drops to 0 when an array begins and grows with each decoded value, so it is complete
    // only from OnTimingDeltas on.
    const uint16_t* TimingDeltas(uint32_t* count) const {
        *count = deltaCount_;
        return deltas_;
    }

protected:
    // Hooks, all empty here.
    virtual void OnPartitionEnd(int32_t position, uint64_t lengthSize) {}
    // A false result does not stop routing: elements whose number matches a track are still
    // reported, possibly with a null track->kind, and overrides have to allow for that.
    virtual void OnHeaderComplete(int32_t position, bool resolved) {}
    // When an essence element opens a package, this runs before that element's OnElementStart, so
    // an owner can close the previous package first.
    virtual void OnContentPackage(int32_t position) {}
    virtual void OnTimingDeltas(const Ptr<AudioTimingDeltaArray_Impl>& deltas) {}
    // The track is not null here, since an element that matches no track gets no element hooks at
    // all. The counter already includes any step this element caused.
    virtual void OnElementStart(int32_t position, uint32_t trackNumber, TrackRecord* track,
                                uint64_t valueLength, int64_t frameCounter) {}
    // Each piece from the KLV parser is passed straight on without buffering, so an override must
    // not expect a whole element in one call.
    virtual void OnElementData(int32_t position, TrackRecord* track, const uint8_t* data,
                               uint32_t size) {}
    virtual void OnElementEnd(int32_t position, TrackRecord* track) {}

    // SystemCallbacks
    void OnPartitionKey(int32_t position, uint64_t lengthSize, uint32_t kind) override;
    void EndPartition(int32_t position, uint64_t lengthSize) override;
    void BeginSet(int32_t position, uint32_t category, uint32_t keyByte) override;
    void EndSet(int32_t position) override;
    void BeginDMElement(int32_t position, uint8_t, uint8_t, uint8_t, uint8_t) override;
    void EndDMElement(int32_t position) override;
    void BeginPartition(int32_t position, uint32_t kind, uint8_t status,
                        const PartitionPack& pack) override;
    void BeginIndexSegment(int32_t position) override;
    void AddPrimerEntry(int32_t position, uint16_t tag, const UL& label) override;
    void SetData(int32_t position, const uint8_t* bytes, uint32_t count) override;
    void DMElementData(int32_t position, const uint8_t* bytes, uint32_t count) override;
    void SystemItemSetData(int32_t position, const uint8_t* bytes, uint32_t count) override;
    void OnSystemPack(int32_t position, uint64_t lengthSize, uint8_t bitmap, uint8_t rate,
                      uint8_t type, uint16_t channelHandle, uint16_t continuityCount) override;
    void BeginSystemItemSet(int32_t position, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) override;
    void BeginEssenceElement(int32_t position, uint8_t version, uint8_t itemType,
                             uint8_t elementCount, uint8_t elementType, uint8_t elementNumber,
                             uint64_t valueLength) override;
    void EssenceElementData(int32_t position, const uint8_t* bytes, uint32_t count) override;
    void EndEssenceElement(int32_t position) override;
    void BeginAudioTimingDeltaArray(int32_t position, uint64_t valueLength) override;
    void AudioTimingDeltaArrayData(int32_t position, const uint8_t* bytes, uint32_t count) override;
    void EndAudioTimingDeltaArray(int32_t position) override;

    // MetaSetCallbacks
    void SetDropFrame(int32_t, uint8_t value) override;
    void SetTrackID(int32_t, uint32_t value) override;
    void SetLinkedTrackID(int32_t, uint32_t value) override;
    void SetTrackNumber(int32_t, uint32_t value) override;
    void SetRoundedTimecodeBase(int32_t, uint16_t value) override;
    void SetHorizontalSubsampling(int32_t, uint32_t value) override;
    void SetVerticalSubsampling(int32_t, uint32_t value) override;
    void SetDisplayHeight(int32_t, uint32_t value) override;
    void SetDisplayWidth(int32_t, uint32_t value) override;
    void SetDisplayXOffset(int32_t, int32_t value) override;
    void SetDisplayYOffset(int32_t, int32_t value) override;
    void SetStoredHeight(int32_t, uint32_t value) override;
    void SetStoredWidth(int32_t, uint32_t value) override;
    void SetQuantizationBits(int32_t, uint32_t value) override;
    void SetChannelCount(int32_t, uint32_t value) override;
    void SetBitRate(int32_t, uint32_t value) override;
    void SetAvgBps(int32_t, uint32_t value) override;
    void SetMPEGAudioBitRate(int32_t, uint32_t value) override;
    void AddDMTrackID(int32_t, uint32_t value) override;
    void SetOrigin(int32_t, int64_t value) override;
    void SetDuration(int32_t, int64_t value) override;
    void SetStartTimecode(int32_t, int64_t value) override;
    void SetInstanceUID(int32_t, const UL& uid) override;
    void SetDescriptorRef(int32_t, const UL& uid) override;
    void SetSequenceRef(int32_t, const UL& uid) override;
    void AddSubDescriptorRef(int32_t, const UL& uid) override;
    void AddStructuralComponentRef(int32_t, const UL& uid) override;
    void AddPackageRef(int32_t, const UL& uid) override;
    void AddTrackRef(int32_t, const UL& uid) override;
    void SetContentStorageRef(int32_t, const UL& uid) override;
    void SetPictureEssenceCoding(int32_t, const UL& label) override;
    void SetSoundEssenceCompression(int32_t, const UL& label) override;
    void SetDMFrameworkRef(int32_t, const UL& uid) override;
    void SetPackageUID(int32_t, const UMIDRecord& umid) override;
    void SetSourcePackageID(int32_t, const UMIDRecord& umid) override;
    void SetEditRate(int32_t, int32_t numerator, int32_t denominator) override;
    void SetSampleRate(int32_t, int32_t numerator, int32_t denominator) override;
    void SetAspectRatio(int32_t, int32_t numerator, int32_t denominator) override;
    void SetAudioSamplingRate(int32_t, int32_t numerator, int32_t denominator) override;
    void SetFrameLayout(int32_t, uint8_t value) override;
    void AppendTextUnit(int32_t, char16_t unit) override;
    void BeginCompanyName(int32_t, uint32_t length) override;
    void EndCompanyName(int32_t) override;
    void BeginProductName(int32_t, uint32_t length) override;
    void EndProductName(int32_t) override;
    void BeginVersionString(int32_t, uint32_t length) override;
    void EndVersionString(int32_t) override;

    // DescMetaCallbacks
    void AppendDMText(int32_t, const uint8_t* bytes, uint32_t count) override;
    void SetDMInstanceUID(int32_t, const UL& uid) override;
    void BeginPESLC(int32_t, uint64_t) override;
    void EndPESLC(int32_t) override;
    void BeginFETLC(int32_t, uint64_t) override;
    void EndFETLC(int32_t) override;
    void BeginAudioTrackTag(int32_t, uint64_t) override;
    void EndAudioTrackTag(int32_t) override;

private:
    // Holds a timecode component until resolution. LinkPackage copies its fields into a
    // TimecodeRecord instead of keeping a pointer, because Resolve frees the lists when it ends.
    struct TimecodeNode {
        UL instanceUID;
        uint16_t roundedBase;
        bool dropFrame;
        int64_t startTimecode;
    };
    // Joins a track to what it plays: the track's sequenceRef finds this node, and firstComponent
    // leads on to a source clip or a timecode. Later components are not followed.
    struct SequenceNode {
        UL instanceUID;
        int64_t duration;
        UL firstComponent;
        uint32_t componentCount;
        // Points into timecodeComponents_. A std::list keeps its nodes at fixed addresses while
        // others are added, which a vector would not.
        TimecodeNode* timecode;
    };
    struct SourceClipNode {
        UL instanceUID;
        UMIDRecord sourcePackageID;
    };
    struct SegmentNode {
        // Has room for as many IDs as tracks_ has records; resolution reads only the first
        // trackIDCount entries.
        uint32_t trackIDs[160];
        uint32_t trackIDCount;
        UL shared;
    };
    struct Text {
        std::u16string text;
        bool collecting = false;
        uint32_t room = 0;
    };

    uint32_t TopKind() const;
    bool InKind(uint32_t kind) const { return TopKind() == kind; }
    PackageRecord* FillingPackage();
    void ResolveAndReport(int32_t position);
    bool Resolve();
    // Works only before the lists are freed, as it reads sequences, timecodes and segments. A
    // false return leaves the links made so far in place.
    bool LinkPackage(PackageRecord* package);
    // Defined in the .cpp, so only code in that file can instantiate it. The records of Table need
    // linkedTrackID and track, and must be something a track's kind can point to.
    template <class Table>
    bool LinkDescriptors(Table& table);
    void SystemItem(int32_t position);
    void BeginText(Text& text, uint32_t length);
    void EndText(Text& text);
    void EndDescriptiveText(bool onlyWhenEmpty);
    void ClearModel();
    void FreeLists();

    // Resolve may swap records so that the essence package becomes record 0; an index noted before
    // that can name a different package afterwards.
    RecordTable<PackageRecord, 4> sourcePackages_;
    RecordTable<PackageRecord, 4> materialPackages_;
    RecordTable<TrackRecord, 160> tracks_;
    RecordTable<PictureDescriptorRecord, 1> pictures_;
    RecordTable<SoundDescriptorRecord, 32> sounds_;
    RecordTable<AncDescriptorRecord, 4> ancs_;
    RecordTable<MultipleDescriptorRecord, 4> multiples_;
    RecordTable<TimecodeRecord, 4> timecodes_;
    RecordTable<DescriptiveRecord, 160> descriptives_;

    std::list<SequenceNode> sequences_;  // newest first
    std::list<SourceClipNode> clips_;
    std::list<TimecodeNode> timecodeComponents_;
    std::list<SegmentNode> segments_;
    SequenceNode* currentSequence_ = nullptr;
    TimecodeNode* currentTimecode_ = nullptr;
    SourceClipNode pendingClip_{};
    bool clipOpen_ = false;
    SegmentNode pendingSegment_{};
    bool segmentOpen_ = false;

    uint32_t stack_[4][2] = {};
    uint32_t depth_ = 0;
    uint32_t overflow_ = 0;

    UL contentStorageRef_{};
    UL packageRefs_[5] = {};
    uint32_t packageRefCount_ = 0;
    Text company_, product_, version_;
    Text* text_ = nullptr;
    std::string dmText_;
    bool dmCollecting_ = false;

    bool opAtom_ = false;
    // Is 4 once essence or a system item has been reached. From 1 to 3, the next such item first
    // resolves the header, and an essence element then also fixes firstKind_.
    int phase_ = 0;
    // Tells which part of a content package came last. A system item after kEssence starts a new
    // package, while after kNone it announces the first one without counting.
    enum class Package : uint8_t { kNone, kSystem, kEssence } packageState_ = Package::kNone;
    int64_t frameCounter_ = 0;
    // Kept apart from resolutionResult_ so that a failed resolution also counts as done and is not
    // tried again.
    bool metadataClosed_ = false;
    bool resolutionResult_ = false;
    bool headerReported_ = false;
    // Points into tracks_, or is null when the current element matches no track; its data and end
    // callbacks then do nothing.
    TrackRecord* currentTrack_ = nullptr;
    int32_t firstKind_ = 0;
    // Needed beside firstKind_ because 0 is a real value there, used for a track without a kind
    // record.
    bool firstKindRecorded_ = false;
    // Says that an element of another kind has followed the first kind, so the next one of the
    // first kind opens a package. For item type 0x18 it lets the first element pass uncounted.
    bool packagePending_ = false;

    Ptr<AudioTimingDeltaArray_Impl> deltaArray_;
    uint16_t deltas_[kMaxTimingDeltas] = {};
    uint32_t deltaCount_ = 0;
    // True while deltaFirst_ holds a high byte whose low byte is still to come, perhaps in the
    // next data call.
    bool deltaHaveFirst_ = false;
    uint8_t deltaFirst_ = 0;

    ReallocPrimer metaPrimer_;
};

}  // namespace MXF
