/*
 * Synthetic edit units go into an indexer and what it built comes back as plain values that a test
 * can compare. A UnitLayout says what a unit holds, UnitBuilder turns it into an edit unit, and
 * IndexerRun passes units and partitions to the indexer while keeping the running byte position.
 * The segments are then taken from a partition's children, and their entries, deltas and
 * properties are read from each segment. The picture functions at the end make just enough MPEG-2
 * or H.264 bytes to carry the headers that tell picture types apart.
 */
#pragma once

// Builds edit units and reads back what an indexer made, for the indexer
// tests.

#include <cstdint>
#include <utility>
#include <vector>

#include "formats/mxf/buffer.h"
#include "formats/mxf/edit_unit.h"
#include "formats/mxf/image.h"
#include "formats/mxf/index_segment.h"
#include "formats/mxf/indexer.h"
#include "formats/mxf/partition.h"
#include "formats/mxf/tests/memory_sink.h"
#include "formats/mxf/values.h"

namespace mxf_test {

// What one edit unit holds.
struct UnitLayout {
    bool systemSet = true;
    std::vector<uint8_t> picture;
    bool data = false;
    uint32_t sounds = 0;
    uint32_t soundBytes = 1920 * 4;
    std::vector<uint16_t> timingDeltas;  // an array only when not empty
    int64_t kag = 0;                     // a fill item after the elements

    UnitLayout(std::vector<uint8_t> pictureBytes, uint32_t soundCount)
        : picture(std::move(pictureBytes)), sounds(soundCount) {}
    // The With functions return the same object so that calls chain; on a temporary, the reference
    // is good only until the end of the full expression.
    UnitLayout& WithData() {
        data = true;
        return *this;
    }
    UnitLayout& WithDeltas(std::vector<uint16_t> deltas) {
        timingDeltas = std::move(deltas);
        return *this;
    }
    UnitLayout& WithFill(int64_t grid) {
        kag = grid;
        return *this;
    }
};

class UnitBuilder {
public:
    // Elements are chained in buffers of bufferSize bytes (the multiplexer's
    // are 16 KB, filled from the job's 8 KB pieces).
    explicit UnitBuilder(uint32_t bufferSize = 65536)
        : pool_(MXF::NewBufferPool(bufferSize)), bufferSize_(bufferSize) {}

    // Children are added in a fixed order: system set, data, picture, sounds, fill. SetCoding
    // comes last, once the unit has all its children.
    MXF::Ptr<MXF::EditUnit_Impl> Build(const UnitLayout& layout) {
        auto unit = MXF::Make<MXF::EditUnit_Impl>();
        if (layout.systemSet) {
            auto set =
                unit->AddSysMetaSet(MXF::SysMetaSet_Impl::TagForKind(1), 2, 2, 0x00, 0x14, 0x02);
            MXF::AddTimecodeArray(set.Get());
        }
        if (!layout.timingDeltas.empty()) {
            auto deltas = unit->AddAudioTimingDeltaArray();
            for (uint16_t d : layout.timingDeltas) deltas->AddDelta(d);
        }
        if (layout.data) Fill(unit->AddEssenceElement(96, 1, 0x01, 0x01).Get(), {1, 2, 3, 4});
        Fill(unit->AddEssenceElement(94, 1, 0x05, 0x01).Get(), layout.picture);
        // Sound i gets element number i + 1 and is filled with the byte i, so two sounds are
        // numbered 1 and 2 and hold zeros and ones.
        for (uint32_t i = 0; i < layout.sounds; ++i)
            Fill(
                unit->AddEssenceElement(95, layout.sounds, 0x01, static_cast<uint8_t>(i + 1)).Get(),
                std::vector<uint8_t>(layout.soundBytes, static_cast<uint8_t>(i)));
        if (layout.kag > 0) unit->AddFiller(layout.kag);
        unit->SetCoding(nullptr, 16, MXF::KLVItem::kLengthBer);
        return unit;
    }

    // Splits the bytes over as many pool buffers as they need: 10 bytes with 4-byte buffers are
    // requested as 4, 4 and 2. The test sits at the end of the loop so that an empty element still
    // gets one buffer.
    void Fill(MXF::EssenceElement_Impl* element, const std::vector<uint8_t>& bytes) {
        size_t at = 0;
        do {
            auto buffer = pool_->GetBuffer();
            const uint32_t taken =
                buffer->Append(bytes.data() + at,
                               static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, bufferSize_)));
            element->AddBuffer(buffer->GetInBuffer());
            at += taken;
        } while (at < bytes.size());
    }

private:
    MXF::Ptr<MXF::BufferPool_Impl> pool_;
    uint32_t bufferSize_;
};

// The indexer with its multiplexer-side bookkeeping: positions and partitions.
struct IndexerRun {
    explicit IndexerRun(MXF::IndexerFactory factory) : indexer(factory()) {}
    // The run owns the indexer through a raw pointer and destroys it here, while image is still
    // alive. Copying is deleted because two copies would destroy the same indexer.
    ~IndexerRun() { indexer->DeletingDestroy(1); }
    IndexerRun(const IndexerRun&) = delete;
    IndexerRun& operator=(const IndexerRun&) = delete;

    MXF::Ptr<MXF::Partition_Impl> Partition(int32_t kind) {
        auto partition = image->NewPartition(kind, true, true, 1, 3, MXF::UL{});
        indexer->OnPartition(partition.Get());
        return partition;
    }
    // The unit is indexed at its start, before position moves past it: after a 1000-byte unit at
    // 4096 the next starts at 5096. Partition leaves position alone, so only edit units advance
    // it.
    void Add(MXF::EditUnit_Impl* unit) {
        indexer->IndexEditUnit(base, position, unit);
        position += unit->GetTotalSize();
    }

    MXF::Indexer* indexer;
    MXF::Ptr<MXF::Image_Impl> image = MXF::Make<MXF::Image_Impl>();
    int64_t base = 4096;
    int64_t position = 4096;
};

// The index segments among a partition's children.
inline std::vector<MXF::Ptr<MXF::IndexSegment_Impl>> SegmentsOf(MXF::ContainerItem* partition) {
    std::vector<MXF::Ptr<MXF::IndexSegment_Impl>> segments;
    for (auto& child : partition->Items())
        if (child->TypeCode() == MXF::kTypeIndexSegment)
            segments.push_back(MXF::PtrCast<MXF::IndexSegment_Impl>(child));
    return segments;
}

inline std::vector<MXF::Ptr<MXF::IndexEntry_Impl>> EntriesOf(MXF::IndexSegment_Impl* segment) {
    std::vector<MXF::Ptr<MXF::IndexEntry_Impl>> entries;
    if (segment->IndexEntries())
        for (auto& child : segment->IndexEntries()->Items())
            entries.push_back(MXF::PtrCast<MXF::IndexEntry_Impl>(child));
    return entries;
}

// A scalar or rational property's value (0 when absent).
template <class T>
int64_t PropertyOf(MXF::IndexSegment_Impl* segment, int32_t type, int32_t id) {
    // The cast to T is unchecked, so T must be the class that the type and id really name. A
    // result of 0 can also be a stored zero.
    auto property = segment->FindProperty(type, id);
    return property ? static_cast<int64_t>(static_cast<T*>(property.Get())->Value()) : 0;
}
inline int64_t StartPosition(MXF::IndexSegment_Impl* s) {
    return PropertyOf<MXF::ScalarS64_Impl>(s, MXF::kTypeScalar64, 58);
}
inline int64_t Duration(MXF::IndexSegment_Impl* s) {
    return PropertyOf<MXF::ScalarS64_Impl>(s, MXF::kTypeScalar64, 59);
}
inline int64_t EditUnitByteCount(MXF::IndexSegment_Impl* s) {
    return PropertyOf<MXF::ScalarU32_Impl>(s, MXF::kTypeScalar32, 60);
}

// The delta entries as written: {PosTableIndex, Slice, ElementDelta}.
struct Delta {
    int posTableIndex;
    int slice;
    uint32_t elementDelta;
    bool operator==(const Delta&) const = default;
};
inline std::vector<Delta> DeltasOf(MXF::IndexSegment_Impl* segment) {
    std::vector<Delta> deltas;
    if (!segment->DeltaEntries()) return deltas;
    for (auto& child : segment->DeltaEntries()->Items()) {
        // A new sink for each child keeps the entry's first byte at index 0. The bytes ff 01 00 00
        // 10 00 read back as {-1, 1, 4096}.
        MemorySink sink;
        static_cast<MXF::KLVItem*>(child.Get())->WriteValue(&sink);
        deltas.push_back({static_cast<int8_t>(sink.data[0]), sink.data[1],
                          static_cast<uint32_t>(MXF::GetBE(sink.data.data() + 2, 4))});
    }
    return deltas;
}

// Offsets are big-endian and 4 bytes apart, so i = 2 reads bytes 8 to 11; i must be below the
// entry's slice count.
inline uint32_t SliceOffset(MXF::IndexEntry_Impl* entry, int i) {
    return static_cast<uint32_t>(MXF::GetBE(entry->SliceOffsets() + 4 * i, 4));
}

// Synthetic MPEG-2 picture: optional sequence and GOP headers, then the
// picture header with its temporal reference and coding type.
inline std::vector<uint8_t> Mpeg2Picture(int temporalReference, int type, bool sequence,
                                         int gop /* -1 none, 0 open, 1 closed */) {
    std::vector<uint8_t> bytes;
    if (sequence) bytes.insert(bytes.end(), {0, 0, 1, 0xb3, 0x50, 0x02, 0xd0, 0x33, 0xff, 0xff});
    if (gop >= 0)
        bytes.insert(bytes.end(),
                     {0, 0, 1, 0xb8, 0x00, 0x08, 0x00, static_cast<uint8_t>(gop ? 0x40 : 0x00)});
    // The temporal reference has 10 bits, split 8 and 2 over two bytes, with the type in the three
    // bits after it. Reference 5 with type 3 gives 01 58.
    bytes.insert(bytes.end(),
                 {0, 0, 1, 0x00, static_cast<uint8_t>(temporalReference >> 2),
                  static_cast<uint8_t>(((temporalReference & 3) << 6) | (type << 3)), 0xff, 0xf8});
    bytes.insert(bytes.end(), {0, 0, 1, 0x01, 0x12, 0x34, 0x56});
    return bytes;
}

// Synthetic H.264 access unit: SPS and PPS before an IDR slice, or one
// non-IDR slice.
inline std::vector<uint8_t> H264AccessUnit(bool idr) {
    // Both forms open with an access unit delimiter. The slice has a three-byte start code and the
    // units before it four-byte ones, so a parser must accept both lengths.
    if (idr)
        return {0, 0, 0, 1, 0x09, 0xf0, 0,    0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac,
                0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x00};
    return {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x03, 0x04};
}

}  // namespace mxf_test
