#pragma once

#include <cstdint>
#include <vector>

#include "formats/mxf/edit_unit.h"
#include "formats/mxf/index_segment.h"
#include "formats/mxf/mux_profile.h"
#include "formats/mxf/mxf_util.h"
#include "formats/mxf/partition.h"

namespace MXF {

// Builds the index table segments of one file while the multiplexer writes
// it: the multiplexer configures it once, hands it the header partition,
// every edit unit before writing it, each body partition opened to carry
// index segments, and the footer partition. Made by a profile's factory and
// owned by the multiplexer, which destroys it through DeletingDestroy.
// Indexers report no errors.
class Indexer : public MXFUtil {
public:
    // GetIndexPlacement bits: which partitions carry index segments.
    enum Placement : uint32_t { kInHeader = 1, kInFooter = 4 };
    // Entry flag bits.
    enum EntryFlags : uint8_t {
        kRandomAccess = 0x80,
        kSequenceHeader = 0x40,
        kForwardPrediction = 0x20,
        kBackwardPrediction = 0x10,
        kKeyFrameFlags = 0xc0,
        kPFlags = 0x22,
    };
    // A segment's entries and its 8-byte array header must fit a 16-bit
    // local-set length.
    static constexpr int64_t kMaxSegmentValue = 65535;

    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    // Reads the picture of an essence element: entry flags and temporal
    // reference.
    virtual void ScanPicture(EssenceElement_Impl* element, uint8_t& flags,
                             int32_t& temporalReference) = 0;
    // Counts one entry of the current segment; true when one more would not fit.
    virtual bool CountEntry();
    // Destroys the indexer; with bit 0 its memory is freed too.
    virtual void DeletingDestroy(unsigned flags);
    virtual void Configure(const MuxProfile& profile, uint8_t soundElements);
    virtual void OnPartition(Partition_Impl* partition) = 0;
    // basePosition: where the essence began; position: where this edit unit
    // will be written.
    virtual void IndexEditUnit(int64_t basePosition, int64_t position, EditUnit_Impl* unit) = 0;
    virtual uint32_t GetIndexPlacement() = 0;
    // True while no entry is counted in the current segment and no closed
    // segment waits for a partition.
    virtual bool IsEmpty();
    // True when the indexer describes the content package in the header and
    // so needs the first edit unit (PreviewEditUnit) before the header is built.
    virtual bool NeedsFirstEditUnit() { return false; }
    // The first edit unit, coded, before the header partition is built.
    virtual void PreviewEditUnit(EditUnit_Impl*) {}
    // True when the segments state one size for every edit unit (an
    // EditUnitByteCount, no entries): the size of the first edit unit they
    // cover, which every later one must have too.
    virtual bool ConstantEditUnits() const { return false; }

    // Where the picture of the next edit unit is shown, in edit units from
    // the first picture, for codings whose pictures do not say it (H.264).
    void NotePresentationPosition(int64_t position) {
        shownPosition_ = position;
        shownPositionKnown_ = true;
    }
    // True when every entry made has its final temporal offset: each
    // picture shown before the last one coded has come.
    bool OrderSettled() const { return latestShown_ <= lastCoded_; }

    bool Configured() const { return configured_; }
    const Ptr<IndexSegment_Impl>& CurrentSegment() const { return segment_; }
    int64_t SegmentEntries() const { return segmentEntries_; }
    int64_t TotalEntries() const { return totalEntries_; }

protected:
    Indexer() = default;
    // Declared after the operations so that they keep the first slots.
    virtual ~Indexer();

    // Starts a new current segment with a fresh instance UID.
    void NewSegment(uint8_t sliceCount, uint8_t posTableCount);
    // Moves the current segment, with its entry count as duration, to the
    // waiting list.
    void CloseSegment();
    // Remembers the entry at the coded position and places the temporal
    // offset of the picture with this temporal reference.
    void PlaceTemporalOffset(const Ptr<IndexEntry_Impl>& entry, uint32_t codedPosition,
                             int32_t temporalReference);

    static bool IsPicture(int32_t kind) { return kind == 91 || kind == 94; }
    static bool IsSound(int32_t kind) { return kind == 92 || kind == 95; }
    static bool IsData(int32_t kind) { return kind == 93 || kind == 96; }
    // The leading bytes of an element as one span: its first buffer where
    // that holds what is read, else its buffers joined in a scratch area up
    // to the length asked (or the element's end).
    class LeadingBytes {
    public:
        LeadingBytes(EssenceElement_Impl* element, std::vector<uint8_t>& scratch);
        // Makes the first count bytes readable, or all the element has.
        void Reach(size_t count) {
            if (count > length_ && next_ != nullptr) Gather(count);
        }
        const uint8_t* Data() const { return data_; }
        uint32_t Length() const { return length_; }

    private:
        void Gather(size_t count);

        EssenceElement_Impl* element_;
        std::vector<uint8_t>& scratch_;
        InBufferI* next_ = nullptr;  // the first buffer not yet in the span
        bool joined_ = false;        // the span is the scratch area
        const uint8_t* data_ = nullptr;
        uint32_t length_ = 0;
    };
    // Bytes readable after a start code when visit is called (where the
    // element has them): room for a parameter set or a slice header whole,
    // whichever buffer of the element they lie in.
    static constexpr size_t kScanWindow = 4096;
    // Calls visit(data, at, length) for every start code 00 00 01 of the
    // element, across its buffers, until visit returns false. The bytes a
    // picture's headers precede (an AVC-Intra picture's slices begin past
    // its padding) are joined only as far as the scan reads.
    template <class Visit>
    void ScanStartCodes(EssenceElement_Impl* element, Visit visit) {
        LeadingBytes bytes(element, scanScratch_);
        for (uint32_t i = 0;;) {
            bytes.Reach(i + kScanWindow);
            const uint8_t* data = bytes.Data();
            const uint32_t length = bytes.Length();
            if (i + 3 >= length) return;
            if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
                ++i;
                continue;
            }
            if (!visit(data, i, length)) return;
            i += 4;
        }
    }
    // A key-frame distance as the 8-bit field holds it: saturated, never
    // wrapped to a forward offset.
    static int8_t SaturateOffset(int64_t offset);

    bool configured_ = false;
    uint8_t noPosTable_ = 0;
    uint32_t kagSize_ = 0;
    int32_t editRateNumerator_ = 0;
    int32_t editRateDenominator_ = 1;
    int64_t duration_ = -1;
    uint8_t soundElements_ = 0;
    uint8_t segmentInitialised_ = 0;
    uint8_t gopStart_ = 0;
    uint8_t closedGop_ = 0;
    uint8_t constantBytes_ = 0;
    int64_t entrySize_ = 0;
    bool entrySizeComputed_ = false;
    int64_t segmentEntries_ = 0;
    int64_t totalEntries_ = 0;
    Ptr<IndexSegment_Impl> segment_;
    std::vector<Ptr<IndexEntry_Impl>> gopEntries_;
    std::vector<int16_t> deferredOffsets_;
    std::vector<Ptr<IndexSegment_Impl>> waiting_;
    int64_t shownPosition_ = 0;
    bool shownPositionKnown_ = false;
    // In the current GOP: the latest display position placed and the last
    // coded position.
    int64_t latestShown_ = 0;
    int64_t lastCoded_ = 0;
    // Joined element bytes of ScanStartCodes, kept from picture to picture.
    std::vector<uint8_t> scanScratch_;
};

// What the MPEG-2 and the H.264 indexers share: the delta-entry template and
// the GOP counters.
class MPEGIndexer : public Indexer {
public:
    struct DeltaTemplate {
        int8_t posTableIndex = 0;
        uint8_t slice = 0;
        uint32_t elementDelta = 0;
    };
    // System item, picture, data element and up to 33 sound elements.
    static constexpr int kDeltaCount = 36;

protected:
    MPEGIndexer() = default;

    // Gives a segment its edit rate, start position, SIDs, zero duration and
    // the first n delta entries of the template.
    void InitSegment(IndexSegment_Impl* segment, int n, const DeltaTemplate* deltas);
    // Attaches the waiting segments, then the current one when it holds
    // entries, then a KAG fill item.
    void FlushSegments(Partition_Impl* partition);
    // Closes a full segment and opens the next, initialised with n deltas.
    void ReplaceFullSegment(uint8_t sliceCount, uint8_t posTableCount, int deltaCount);
    // After a picture scan: restarts the GOP state when the picture opened a
    // GOP, and takes an intra picture as the key picture.
    void TrackPicture(uint8_t flags, int32_t temporalReference);
    // The rule's index entry handling of one picture: stores the entry at the
    // coded position and places the temporal offset.
    void PlacePicture(const Ptr<IndexEntry_Impl>& entry, int32_t temporalReference) {
        PlaceTemporalOffset(entry, codedPosition_, temporalReference);
    }

    DeltaTemplate deltas_[kDeltaCount] = {};
    uint32_t codedPosition_ = 0;
    uint32_t previousGopLength_ = 0;
    int32_t keyTemporalReference_ = -1;
    uint32_t systemItemSize_ = 0;
};

}  // namespace MXF
