#pragma once
// A tree of ISO base media boxes over one segment held in memory. Boxes point into the
// segment's bytes and copy nothing, so the buffer must outlive the tree. The owner keeps
// the root (`Fragment`); deleting it deletes the whole tree.
#include <cstdint>

#include "framework/core/logx.h"

namespace HLS {

// Type indexes of the boxes the stream managers and inspectors look for.
enum Mp4BoxIndex : int {
    kBoxAvc1 = 0,
    kBoxAvcC,
    kBoxDinf,
    kBoxEsds,
    kBoxFree,
    kBoxFtyp,
    kBoxHdlr,
    kBoxMdhd,
    kBoxMdia,
    kBoxMinf,
    kBoxMoof,
    kBoxMoov,
    kBoxMp4a,
    kBoxMvex,
    kBoxMvhd,
    kBoxPasp,
    kBoxSkip,
    kBoxSmhd,
    kBoxStbl,
    kBoxStco,
    kBoxStsc,
    kBoxStsd,
    kBoxStsz,
    kBoxStts,
    kBoxTfdt,
    kBoxTfhd,
    kBoxTkhd,
    kBoxTraf,
    kBoxTrak,
    kBoxTrun,
    kBoxVmhd,
    kBoxUnknown = 31,
    // Added after the unknown index, which callers know as 31.
    kBoxEdts = 32,
    kBoxElst,
    kBoxTrex,
};

// The index of a four-byte box type; unknown types give kBoxUnknown.
int Mp4BoxIndexOf(const std::uint8_t* type);

class BaseBox : public QXLibrary::QXLOGX {
public:
    BaseBox(const std::uint8_t* type, const std::uint8_t* body, std::uint64_t body_size, int index);
    // Unlinks the box from its parent and deletes its children first.
    ~BaseBox() override;
    BaseBox(const BaseBox&) = delete;
    BaseBox& operator=(const BaseBox&) = delete;

    // True when the body is acceptable.
    virtual bool Parse() = 0;

    int Index() const { return index_; }
    const std::uint8_t* Type() const { return type_; }
    const std::uint8_t* Body() const { return body_; }
    std::uint64_t BodySize() const { return body_size_; }
    BaseBox* Parent() const { return parent_; }
    BaseBox* FirstChild() const { return first_child_; }
    // The next sibling, or null after the last.
    BaseBox* NextSibling() const;
    // The first child of a type index after `after` (from the start when null).
    BaseBox* Child(int index, const BaseBox* after = nullptr) const;
    // A child of a type index that is also of class T.
    template <class T>
    T* ChildAs(int index) const {
        for (BaseBox* box = Child(index); box; box = Child(index, box))
            if (auto* typed = dynamic_cast<T*>(box)) return typed;
        return nullptr;
    }
    int ChildCount() const;

    // Readers of big-endian fields at a position from the field start (after version and
    // flags for full boxes); 0 when the field does not lie wholly inside the body.
    std::uint8_t U8(std::uint64_t at) const;
    std::uint16_t U16(std::uint64_t at) const;
    std::uint32_t U32(std::uint64_t at) const;
    std::uint64_t U64(std::uint64_t at) const;
    // Whether `length` bytes at a field position lie inside the body.
    bool Holds(std::uint64_t at, std::uint64_t length) const;
    const std::uint8_t* FieldStart() const { return fields_; }

protected:
    // Reads version and flags; false when fewer than 4 body bytes remain.
    bool ReadVersionAndFlags();
    // Parses child boxes from a body position to the end.
    bool ParseChildren(std::uint64_t from);
    std::uint64_t Remaining() const { return static_cast<std::uint64_t>(end_ - pos_); }

    const std::uint8_t* pos_;  // read position
    const std::uint8_t* end_;  // body end
    const std::uint8_t* fields_;
    std::uint8_t version_ = 0;
    std::uint32_t flags_ = 0;

private:
    void Append(BaseBox* child);

    std::uint64_t body_size_;
    const std::uint8_t* type_;
    const std::uint8_t* body_;
    int index_;
    int depth_ = 0;
    BaseBox* parent_ = nullptr;
    BaseBox* next_ = this;  // ring of siblings
    BaseBox* prev_ = this;
    BaseBox* first_child_ = nullptr;
};

// A leaf box whose body is not parsed.
class Box : public BaseBox {
public:
    using BaseBox::BaseBox;
    bool Parse() override { return true; }
};

class UnknownBox : public Box {
public:
    using Box::Box;
};

// A leaf box with version and flags.
class FullBox : public Box {
public:
    using Box::Box;
    bool Parse() override { return ReadVersionAndFlags(); }
    std::uint8_t Version() const { return version_; }
    std::uint32_t Flags() const { return flags_; }
};

// A box whose body from `child_start` on is a sequence of child boxes.
class ContainerBox : public BaseBox {
public:
    ContainerBox(const std::uint8_t* type, const std::uint8_t* body, std::uint64_t body_size,
                 int index, std::uint64_t child_start = 0)
        : BaseBox(type, body, body_size, index), child_start_(child_start) {}
    bool Parse() override { return ParseChildren(child_start_); }

private:
    std::uint64_t child_start_;
};

// The root of a segment's tree: its body is the whole segment.
class Fragment : public ContainerBox {
public:
    Fragment(const std::uint8_t* data, std::uint64_t size);
};

#define HLS_MP4_CONTAINER(Name)           \
    class Name : public ContainerBox {    \
    public:                               \
        using ContainerBox::ContainerBox; \
    };
HLS_MP4_CONTAINER(DataInfoBox)
HLS_MP4_CONTAINER(EditBox)
HLS_MP4_CONTAINER(MediaBox)
HLS_MP4_CONTAINER(MediaInfoBox)
HLS_MP4_CONTAINER(MovieFragmentBox)
HLS_MP4_CONTAINER(MovieBox)
HLS_MP4_CONTAINER(MovieExtendsBox)
HLS_MP4_CONTAINER(SampleTableBox)
HLS_MP4_CONTAINER(TrackFragmentBox)
HLS_MP4_CONTAINER(TrackBox)
#undef HLS_MP4_CONTAINER

#define HLS_MP4_LEAF(Name, Base) \
    class Name : public Base {   \
    public:                      \
        using Base::Base;        \
    };
HLS_MP4_LEAF(FiletypeBox, Box)
HLS_MP4_LEAF(SoundMediaHeaderBox, Box)
HLS_MP4_LEAF(ChunkOffsetBox, Box)
HLS_MP4_LEAF(SampleToChunkBox, Box)
HLS_MP4_LEAF(SampleSizeBox, Box)
HLS_MP4_LEAF(TimeToSampleBox, Box)
HLS_MP4_LEAF(VideoMediaHeaderBox, FullBox)
#undef HLS_MP4_LEAF

class MovieHeaderBox : public FullBox {
public:
    using FullBox::FullBox;
    std::uint32_t Timescale() const { return U32(version_ == 1 ? 16 : 8); }
};

// The track's edit list: each entry a segment duration (movie timescale), a media time
// (media timescale; -1 for an empty edit) and a rate.
class EditListBox : public FullBox {
public:
    using FullBox::FullBox;
    static constexpr std::int64_t kEmpty = -1;
    // Fails when the entries announced run past the body.
    bool Parse() override;
    std::uint32_t EntryCount() const { return entry_count_; }
    // 0 for an entry out of range.
    std::uint64_t SegmentDuration(std::uint32_t entry) const;
    std::int64_t MediaTime(std::uint32_t entry) const;

private:
    std::uint64_t EntrySize() const { return version_ == 1 ? 20 : 12; }
    std::uint32_t entry_count_ = 0;
};

class HandlerBox : public FullBox {
public:
    using FullBox::FullBox;
    std::uint32_t HandlerType() const { return U32(4); }
};

class MediaHeaderBox : public FullBox {
public:
    using FullBox::FullBox;
    std::uint32_t Timescale() const { return U32(version_ == 1 ? 16 : 8); }
};

class TrackHeaderBox : public FullBox {
public:
    using FullBox::FullBox;
    // Entry 0..8 of the transformation matrix.
    std::uint32_t Matrix(int entry) const {
        return entry < 0 || entry > 8 ? 0 : U32((version_ == 1 ? 48 : 36) + 4u * entry);
    }
    std::uint32_t TrackID() const { return U32(version_ == 1 ? 16 : 8); }
    // 16.16 fixed point.
    std::uint32_t Width() const { return U32(version_ == 1 ? 84 : 72); }
    std::uint32_t Height() const { return U32(version_ == 1 ? 88 : 76); }
};

class TrackFragmentBaseMediaDecodeTimeBox : public FullBox {
public:
    using FullBox::FullBox;
    std::uint64_t BaseMediaDecodeTime() const { return version_ == 1 ? U64(0) : U32(0); }
};

class TrackFragmentHeaderBox : public FullBox {
public:
    using FullBox::FullBox;
    static constexpr std::uint32_t kBaseDataOffset = 0x1;
    static constexpr std::uint32_t kSampleDescriptionIndex = 0x2;
    static constexpr std::uint32_t kDefaultSampleDuration = 0x8;
    static constexpr std::uint32_t kDefaultSampleSize = 0x10;
    static constexpr std::uint32_t kDefaultSampleFlags = 0x20;
    static constexpr std::uint32_t kDefaultBaseIsMoof = 0x20000;

    std::uint32_t TrackID() const { return U32(0); }
    // Each field yields 0 when its flag is clear.
    std::uint64_t BaseDataOffset() const;
    std::uint32_t SampleDescriptionIndex() const;
    std::uint32_t DefaultSampleDuration() const;
    std::uint32_t DefaultSampleSize() const;
    std::uint32_t DefaultSampleFlags() const;

private:
    // The position of an optional field, or -1 when its flag is clear.
    std::int64_t FieldAt(std::uint32_t flag) const;
};

// A track's defaults for its fragments (in the initialisation section's mvex): what a
// fragment header does not give, each sample of the track's runs takes from here.
class TrackExtendsBox : public FullBox {
public:
    using FullBox::FullBox;
    std::uint32_t TrackID() const { return U32(0); }
    std::uint32_t DefaultSampleDescriptionIndex() const { return U32(4); }
    std::uint32_t DefaultSampleDuration() const { return U32(8); }
    std::uint32_t DefaultSampleSize() const { return U32(12); }
    std::uint32_t DefaultSampleFlags() const { return U32(16); }
};

// The trex of the track `track_id` in an initialisation section's moov/mvex, or null.
const TrackExtendsBox* TrackExtendsOf(const BaseBox& init, std::uint32_t track_id);

class TrackRunBox : public FullBox {
public:
    using FullBox::FullBox;
    static constexpr std::uint32_t kDataOffset = 0x1;
    static constexpr std::uint32_t kFirstSampleFlags = 0x4;
    static constexpr std::uint32_t kSampleDuration = 0x100;
    static constexpr std::uint32_t kSampleSize = 0x200;
    static constexpr std::uint32_t kSampleFlags = 0x400;
    static constexpr std::uint32_t kSampleCompositionTimeOffset = 0x800;

    // Fails when the records announced run past the body.
    bool Parse() override;
    std::uint32_t SampleCount() const { return sample_count_; }
    bool Has(std::uint32_t flag) const { return (flags_ & flag) != 0; }
    std::int32_t DataOffset() const { return data_offset_; }
    std::uint32_t FirstSampleFlags() const { return first_sample_flags_; }
    std::uint32_t RecordSize() const { return record_size_; }
    // A field of record `sample`; 0 when the field is absent or the record out of range.
    std::uint32_t SampleDuration(std::uint32_t sample) const;
    std::uint32_t SampleSize(std::uint32_t sample) const;
    std::uint32_t SampleFlags(std::uint32_t sample) const;
    std::int32_t SampleCompositionTimeOffset(std::uint32_t sample) const;

private:
    std::uint32_t Record(std::uint32_t sample, int field) const;

    std::uint32_t sample_count_ = 0;
    std::int32_t data_offset_ = 0;
    std::uint32_t first_sample_flags_ = 0;
    std::uint32_t record_size_ = 0;
    int field_at_[4] = {-1, -1, -1, -1};  // duration, size, flags, composition offset
    const std::uint8_t* first_record_ = nullptr;
    const std::uint8_t* records_end_ = nullptr;
};

class SampleDescriptionBox : public ContainerBox {
public:
    using ContainerBox::ContainerBox;
    // Version and flags, the entry count, then the sample entries.
    bool Parse() override;
    std::uint32_t EntryCount() const { return entry_count_; }

private:
    std::uint32_t entry_count_ = 0;
};

class AVC1Box : public ContainerBox {
public:
    AVC1Box(const std::uint8_t* type, const std::uint8_t* body, std::uint64_t body_size, int index)
        : ContainerBox(type, body, body_size, index, kChildStart) {}
    bool Parse() override;
    std::uint16_t Width() const { return U16(24); }
    std::uint16_t Height() const { return U16(26); }

private:
    static constexpr std::uint64_t kChildStart = 78;
};

class MP4ABox : public ContainerBox {
public:
    MP4ABox(const std::uint8_t* type, const std::uint8_t* body, std::uint64_t body_size, int index)
        : ContainerBox(type, body, body_size, index, kChildStart) {}
    bool Parse() override;
    std::uint16_t ChannelCount() const { return U16(16); }
    std::uint16_t SampleSize() const { return U16(18); }
    // 16.16 fixed point.
    std::uint32_t SampleRate() const { return U32(24); }

private:
    static constexpr std::uint64_t kChildStart = 28;
};

class PaspBox : public Box {
public:
    using Box::Box;
    std::uint32_t HSpacing() const { return U32(0); }
    std::uint32_t VSpacing() const { return U32(4); }
};

class AVCCBox : public Box {
public:
    using Box::Box;
    bool Parse() override;
    // Bytes of each NAL unit length field in the samples (1, 2 or 4).
    int NalLengthSize() const { return (U8(4) & 3) + 1; }
    int SpsCount() const { return sps_count_; }
    int PpsCount() const { return pps_count_; }
    // Each list: entries of a 16-bit length and that many bytes.
    const std::uint8_t* SpsList() const { return sps_; }
    const std::uint8_t* PpsList() const { return pps_; }

private:
    // Walks `count` entries from `at`; null when one runs past the end.
    const std::uint8_t* SkipEntries(const std::uint8_t* at, int count) const;

    int sps_count_ = 0;
    int pps_count_ = 0;
    const std::uint8_t* sps_ = nullptr;
    const std::uint8_t* pps_ = nullptr;
};

class ExtendedSampleDescriptionBox : public FullBox {
public:
    using FullBox::FullBox;
    bool Parse() override;
    // The decoder-specific information (the audio specific config); null when absent.
    const std::uint8_t* DecoderSpecificInfo() const { return dsi_; }
    std::uint32_t DecoderSpecificInfoLength() const { return dsi_length_; }
    // The DecoderConfigDescriptor's objectTypeIndication (0x40 MPEG-4 audio, 0x6B MPEG-1
    // audio...); 0 when the descriptor is absent.
    std::uint8_t ObjectTypeIndication() const { return object_type_; }

private:
    // Reads a descriptor's tag and length at pos_; false when the length runs past `end`.
    bool ReadDescriptor(const std::uint8_t* end, std::uint8_t* tag, std::uint32_t* length);

    const std::uint8_t* dsi_ = nullptr;
    std::uint32_t dsi_length_ = 0;
    std::uint8_t object_type_ = 0;
};

}  // namespace HLS
