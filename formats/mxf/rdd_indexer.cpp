/*
 * Builds index segments while edit units pass by. OnPartition opens a segment, and IndexEditUnit
 * then walks each unit's children, adding up their sizes to learn where every element starts. In
 * variable mode each unit gets an entry with slice offsets and picture flags, which ScanPicture
 * reads from the NAL units; in constant mode the first unit alone supplies the element offsets and
 * the unit size. The next body or footer partition takes the finished segments. Units have to
 * arrive in coded order, since the picture counters and the order tracker carry over from one to
 * the next.
 */
#include "formats/mxf/rdd_indexer.h"

#include "formats/mxf/avc_picture_order.h"

namespace MXF {

namespace {
constexpr int kNalIdrSlice = 5;
constexpr int kNalSequenceParameterSet = 7;
constexpr int kNalPictureParameterSet = 8;
constexpr uint32_t kSoundSampleRate = 48000;
constexpr uint8_t kBFlags = 0x33;  // forward and backward prediction, B picture
constexpr uint32_t kSliceTypeB = 1;

// The slice type of a slice NAL unit (first_mb_in_slice, then slice_type,
// taken modulo 5); -1 when it cannot be read.
int SliceType(const uint8_t* payload, uint32_t length) {
    // Both fields are Exp-Golomb codes of variable length, so first_mb_in_slice has to be read to
    // reach the type. Types 5 to 9 mean the same as 0 to 4, so 6 counts as 1, a B slice.
    NalBits bits(payload, length);
    uint32_t firstMacroblock = 0, type = 0;
    if (!bits.ReadUe(firstMacroblock) || !bits.ReadUe(type)) return -1;
    return static_cast<int>(type % 5);
}

// The bytes of the NAL unit whose payload begins at `at`: up to the next
// start code or the buffer's end.
uint32_t NalPayloadLength(const uint8_t* data, uint32_t at, uint32_t length) {
    // Looks for the three-byte start code 00 00 01. Before a four-byte one the extra zero is
    // counted into this payload.
    for (uint32_t i = at; i + 2 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i - at;
    return length > at ? length - at : 0;
}
}  // namespace

Indexer* RDDIndexer::Create() {
    return new RDDIndexer();
}

// One less than the delta entries, because the system item starts the edit unit and needs no slice
// offset. Two sound elements give 4 slices and 5 deltas.
uint8_t RDDIndexer::SliceCountOfSegment() const {
    return constantBytes_ ? 0 : static_cast<uint8_t>(2 + soundElements_);
}

uint8_t RDDIndexer::PosTableCountOfSegment() const {
    return constantBytes_ || noPosTable_ ? 0 : soundElements_;
}

// Slot numbers are also slice offset indexes, and delta entry 1 + slot belongs to the same
// element. SliceCountOfSegment, DeltaCountOfSegment and FillTemplate all depend on this layout.
int RDDIndexer::SlotOf(int32_t kind, uint32_t soundIndex) {
    if (IsPicture(kind)) return 0;
    if (IsData(kind)) return 1;
    if (IsSound(kind)) return 2 + static_cast<int>(soundIndex);
    return -1;
}

// Reads the picture's flags and its place within the GOP. The callback returns true after
// parameter sets, which the slice behind them needs, and false once a slice has settled the
// result. It also updates gopStart_ and the counters, so it must see each picture once.
void RDDIndexer::ScanPicture(EssenceElement_Impl* element, uint8_t& flags,
                             int32_t& temporalReference) {
    flags = 0;
    temporalReference = 0;
    gopStart_ = 0;
    bool slice = false;
    ScanStartCodes(element, [&](const uint8_t* data, uint32_t i, uint32_t length) {
        // The start code takes three bytes, so the NAL header is at i + 3: the low five bits are
        // the type, the two above them the reference idc. 0x65 gives type 5 and idc 3.
        const int type = data[i + 3] & 0x1f;
        const int referenceIdc = (data[i + 3] >> 5) & 3;
        const uint8_t* payload = data + i + 4;
        const uint32_t size = NalPayloadLength(data, i + 4, length);
        if (type >= 1 && type <= 4) {
            slice = true;
            // A slice whose type cannot be read returns -1 and is flagged like a P picture.
            const bool b = SliceType(payload, size) == kSliceTypeB;
            flags |= b ? kBFlags : static_cast<uint8_t>(kPFlags);
            ++picturesSinceIdr_;
            // The picture's own order count says where it is shown in its
            // GOP: gaps in the times the pictures came with are no
            // reordering. Without one that reads, the multiplexer's shown
            // position is taken, else the coded order.
            int32_t rank = 0;
            switch (order_.OnSlice(payload, size, type, referenceIdc, rank)) {
                case AvcPictureOrder::Order::kRank:
                    temporalReference = rank;
                    break;
                case AvcPictureOrder::Order::kCoded:
                    temporalReference = picturesSinceIdr_;
                    break;
                case AvcPictureOrder::Order::kUnknown:
                    temporalReference =
                        shownPositionKnown_
                            ? static_cast<int32_t>(shownPosition_ - idrShownPosition_)
                            : picturesSinceIdr_;
                    break;
            }
            return false;
        }
        if (type == kNalIdrSlice) {
            slice = true;
            gopStart_ = 1;
            picturesSinceIdr_ = 0;
            // Later pictures are placed relative to this one: with the IDR shown at 10, a picture
            // shown at 13 gets temporal reference 3.
            idrShownPosition_ = shownPosition_;
            int32_t rank = 0;
            // The rank is dropped because an IDR picture keeps temporal reference 0; the call is
            // there so that the order tracker sees the slice.
            order_.OnSlice(payload, size, type, referenceIdc, rank);
            return false;
        }
        if (type == kNalSequenceParameterSet) {
            // The key-frame flags come from the sequence parameter set, not from the IDR slice; an
            // IDR picture without one keeps flags of 0 and is marked by gopStart_ alone.
            flags |= kKeyFrameFlags;
            order_.OnSequenceParameterSet(payload, size);
        }
        if (type == kNalPictureParameterSet) order_.OnPictureParameterSet(payload, size);
        return true;
    });
    if (slice) return;
    // No slice found: where the picture is shown is not known from it, and
    // it is no GOP's start; it stands where the multiplexer shows it.
    ++picturesSinceIdr_;
    temporalReference = shownPositionKnown_
                            ? static_cast<int32_t>(shownPosition_ - idrShownPosition_)
                            : picturesSinceIdr_;
}

// Prepares the delta entries, in the order system item, picture, data, sounds. In variable mode
// entry i lies in slice i, and position table indexes count from 1, so the first sound, entry 3,
// gets 1.
void RDDIndexer::FillTemplate() {
    for (int i = 0; i < 3 + soundElements_ && i < kDeltaCount; ++i) {
        if (!constantBytes_ && i >= 1) deltas_[i].slice = static_cast<uint8_t>(i);
        if (i >= 3 && !noPosTable_) deltas_[i].posTableIndex = static_cast<int8_t>(i - 2);
    }
    // Rounded up to whole samples: 25/1 gives 1920, while 30000/1001 gives 1601.6 and so 1602. A
    // zero edit rate gives 0 instead of a division by zero.
    samplesPerEditUnit_ = editRateNumerator_ > 0
                              ? static_cast<uint32_t>((static_cast<uint64_t>(editRateDenominator_) *
                                                           kSoundSampleRate +
                                                       editRateNumerator_ - 1) /
                                                      editRateNumerator_)
                              : 0;
}

void RDDIndexer::IndexEditUnit(int64_t basePosition, int64_t position, EditUnit_Impl* unit) {
    if (!configured_ || !segment_ || unit == nullptr) return;
    const uint64_t streamOffset = static_cast<uint64_t>(position - basePosition);
    const bool variable = !constantBytes_;
    const bool initialising = !segmentInitialised_;
    gopStart_ = 0;
    Ptr<IndexEntry_Impl> entry;
    // In a segment already set up the entry can be added at once; for the first unit it has to
    // wait until InitSegment has run, at the first essence element.
    if (segmentInitialised_ && variable)
        entry = segment_->AddIndexEntry(0, kKeyFrameFlags, streamOffset);

    Ptr<AudioTimingDeltaArray_Impl> timingDeltas;
    bool seenEssence = false, seenData = false;
    uint32_t sound = 0;
    int64_t offset = 0;
    // Places an element's offset in its slot: a slice offset of the entry,
    // or the delta entry of a constant-size segment being set up.
    auto place = [&](int slot) {
        if (variable) {
            // Sound elements beyond the configured number have no slice and are left out here.
            if (entry && slot < segment_->SliceCount())
                entry->SetSliceOffset(static_cast<uint32_t>(slot), static_cast<uint32_t>(offset));
        } else if (initialising && 1 + slot < kDeltaCount) {
            deltas_[1 + slot].elementDelta = static_cast<uint32_t>(offset);
        }
    };
    for (auto& child : unit->Items()) {
        const int32_t type = child->TypeCode();
        auto* item = static_cast<KLVItem*>(child.Get());
        // These items get no slot but still take up space, so their size shifts every element
        // after them.
        if (type == kTypeFiller || type == kTypeSysMetaPack || type == kTypeSysMetaSet) {
            offset += item->GetTotalSize();
            continue;
        }
        if (type == kTypeAudioTimingDeltas) {
            timingDeltas = PtrCast<AudioTimingDeltaArray_Impl>(child);
            offset += item->GetTotalSize();
            continue;
        }
        if (type != kTypeEssenceElement) continue;

        if (!seenEssence && !segmentInitialised_) {
            FillTemplate();
            if (variable) {
                InitSegment(segment_.Get(), DeltaCountOfSegment(), deltas_);
                entry = segment_->AddIndexEntry(0, kKeyFrameFlags, streamOffset);
                segmentInitialised_ = 1;
            }
        }
        seenEssence = true;
        auto* element = static_cast<EssenceElement_Impl*>(item);
        const int32_t kind = element->PropertyId();
        if (variable && entry && IsPicture(kind)) {
            uint8_t flags = 0;
            int32_t temporalReference = 0;
            ScanPicture(element, flags, temporalReference);
            TrackPicture(flags, temporalReference);
            entry->SetKeyFrameOffset(SaturateOffset(-static_cast<int64_t>(codedPosition_)));
            entry->SetFlags(flags);
            PlacePicture(entry, temporalReference);
        }
        // An edit unit without a data element leaves the data slot empty,
        // at the offset where the sound begins.
        if (IsSound(kind) && sound == 0 && !seenData) place(1);
        if (IsData(kind)) seenData = true;
        const int slot = SlotOf(kind, sound);
        if (slot >= 0) place(slot);
        if (IsSound(kind)) {
            if (variable && entry && timingDeltas && sound < segment_->PosTableCount()) {
                const uint32_t n = timingDeltas->Count();
                // A sound without a delta of its own uses the first one, and an empty array counts
                // as 0. The array has to precede the sound elements in the unit to be seen here.
                const auto delta =
                    static_cast<int16_t>(n == 0 ? 0 : timingDeltas->Delta(sound < n ? sound : 0));
                entry->SetPosTable(sound, -delta, static_cast<int32_t>(samplesPerEditUnit_));
            }
            ++sound;
        }
        offset += item->GetTotalSize();
    }

    // Constant mode sets up its segment only after the walk, when offset holds the size of the
    // whole unit and the deltas have their offsets. Later units add nothing to it.
    if (!variable && !segmentInitialised_) {
        segment_->AddEditUnitByteCount(static_cast<uint32_t>(offset));
        InitSegment(segment_.Get(), DeltaCountOfSegment(), deltas_);
        segmentInitialised_ = 1;
    }
    // CountEntry stands first so that it runs in constant mode too, where a full segment is not
    // replaced.
    if (CountEntry() && variable)
        ReplaceFullSegment(SliceCountOfSegment(), PosTableCountOfSegment(), DeltaCountOfSegment());
    ++codedPosition_;
}

void RDDIndexer::OnPartition(Partition_Impl* partition) {
    if (!configured_ || partition == nullptr) return;
    if (partition->Kind() == Partition_Impl::kBody ||
        partition->Kind() == Partition_Impl::kFooter) {
        // The duration has to be set before the flush, while segmentEntries_ still counts the
        // segment being closed.
        if (segment_) segment_->SetIndexDuration(segmentEntries_);
        FlushSegments(partition);
    }
    // A header partition flushes nothing, but every kind starts a new segment, which the next edit
    // unit initialises.
    NewSegment(SliceCountOfSegment(), PosTableCountOfSegment());
    segmentInitialised_ = 0;
}

}  // namespace MXF
