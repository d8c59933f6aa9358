#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/mxf/sets.h"

// File descriptors and descriptive metadata.
namespace MXF {

// The key byte 14 of a descriptor kind; 0 for kinds without one.
uint8_t KeyByteForKind(int32_t kind);

class Descriptor_Impl : public StructMetaSet {
public:
    enum DescriptorKind : int32_t {
        kMultiple = 1,
        kCDCI = 2,
        kMPEG2 = 3,
        kRGBA = 4,
        kUnknownVideo = 5,
        kSound = 6,
        kAES3 = 7,
        kPCM = 8,
        kMPEGAudio = 9,
        kVBI = 10,
        kANC = 11,
        kAVID = 13,
    };

    explicit Descriptor_Impl(int32_t kind, uint8_t keyByte = 0)
        : StructMetaSet(kTypeDescriptor, keyByte != 0 ? keyByte : KeyByteForKind(kind), kind) {}

    virtual bool IsPicture() const { return false; }
    virtual bool IsSound() const { return false; }
    virtual bool IsData() const { return false; }
};

class VideoDescriptor_Impl : public Descriptor_Impl {
public:
    using Descriptor_Impl::Descriptor_Impl;
    bool IsPicture() const override { return true; }
};

class SoundDescriptor_Impl : public Descriptor_Impl {
public:
    explicit SoundDescriptor_Impl(int32_t kind = kSound) : Descriptor_Impl(kind) {}
    MXF_POOLED(SoundDescriptor_Impl, 2)
    bool IsSound() const override { return true; }
};

class DataDescriptor_Impl : public Descriptor_Impl {
public:
    using Descriptor_Impl::Descriptor_Impl;
    bool IsData() const override { return true; }
};

#define MXF_DESCRIPTOR_CLASS(Name, Base, ...) \
    class Name : public Base {                \
    public:                                   \
        Name() : Base(__VA_ARGS__) {}         \
        MXF_POOLED(Name, Name##Blocks)        \
    };

constexpr uint64_t MultipleDescriptor_ImplBlocks = 8;
constexpr uint64_t CDCIDescriptor_ImplBlocks = 2;
constexpr uint64_t MPEG2Descriptor_ImplBlocks = 2;
constexpr uint64_t RGBADescriptor_ImplBlocks = 2;
constexpr uint64_t UnkVideoDescriptor_ImplBlocks = 2;
constexpr uint64_t AES3SoundDescriptor_ImplBlocks = 2;
constexpr uint64_t PCMSoundDescriptor_ImplBlocks = 2;
constexpr uint64_t MPEGAudioDescriptor_ImplBlocks = 2;
constexpr uint64_t SMPTE436VBIDescriptor_ImplBlocks = 2;
constexpr uint64_t SMPTE436ANCDescriptor_ImplBlocks = 2;
constexpr uint64_t AVIDDescriptor_ImplBlocks = 2;

MXF_DESCRIPTOR_CLASS(MultipleDescriptor_Impl, Descriptor_Impl, kMultiple)
MXF_DESCRIPTOR_CLASS(CDCIDescriptor_Impl, VideoDescriptor_Impl, kCDCI)
// An MPEG-2 descriptor is a CDCI descriptor in the file.
MXF_DESCRIPTOR_CLASS(MPEG2Descriptor_Impl, VideoDescriptor_Impl, kMPEG2)
// Has no kind in the kind table; written with key byte 0x29.
MXF_DESCRIPTOR_CLASS(RGBADescriptor_Impl, VideoDescriptor_Impl, kRGBA, 0x29)
MXF_DESCRIPTOR_CLASS(UnkVideoDescriptor_Impl, VideoDescriptor_Impl, kUnknownVideo)
MXF_DESCRIPTOR_CLASS(AES3SoundDescriptor_Impl, SoundDescriptor_Impl, kAES3)
MXF_DESCRIPTOR_CLASS(PCMSoundDescriptor_Impl, SoundDescriptor_Impl, kPCM)
MXF_DESCRIPTOR_CLASS(MPEGAudioDescriptor_Impl, SoundDescriptor_Impl, kMPEGAudio)
MXF_DESCRIPTOR_CLASS(SMPTE436VBIDescriptor_Impl, Descriptor_Impl, kVBI)
MXF_DESCRIPTOR_CLASS(SMPTE436ANCDescriptor_Impl, Descriptor_Impl, kANC)
MXF_DESCRIPTOR_CLASS(AVIDDescriptor_Impl, DataDescriptor_Impl, kAVID)

#undef MXF_DESCRIPTOR_CLASS

// The descriptor when it is of the kind; empty otherwise.
Ptr<Descriptor_Impl> CastToMPEG2Descriptor(const Ptr<MXFObj>& object);
Ptr<Descriptor_Impl> CastToAES3SoundDescriptor(const Ptr<MXFObj>& object);
Ptr<Descriptor_Impl> CastToMPEGAudioDescriptor(const Ptr<MXFObj>& object);

// A descriptive-metadata element set.
class DMElement_Impl : public FixedKeyItem<ContainerItem> {
public:
    DMElement_Impl() : FixedKeyItem<ContainerItem>(&Labels::kDMElement, kTypeDMElement) {}
    MXF_POOLED(DMElement_Impl, 10)

    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override;
};

// An 8-bit string of descriptive metadata: at most maxLength characters up
// to the first NUL, with no terminator and no padding.
class FixedLengthNarrowStringMD : public FixedKeyItem<KLVItem> {
public:
    FixedLengthNarrowStringMD(const UL* key, int32_t propertyId, size_t maxLength,
                              std::string_view text);

    int64_t GetValueSize() override { return static_cast<int64_t>(text_.size()); }
    bool WriteValue(MXFDataSinkI* sink) override;
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

#define MXF_DM_STRING_CLASS(Name, Key, Id, Max, Blocks)                                         \
    class Name : public FixedLengthNarrowStringMD {                                             \
    public:                                                                                     \
        static constexpr size_t kMaxLength = Max;                                               \
        explicit Name(std::string_view text) : FixedLengthNarrowStringMD(Key, Id, Max, text) {} \
        MXF_POOLED(Name, Blocks)                                                                \
    };

MXF_DM_STRING_CLASS(DMD_FETLC_Impl, &Props::DMD_FETLC.label, 98, 12, 2)
MXF_DM_STRING_CLASS(DMD_PESLC_Impl, &Props::DMD_PESLC.label, 99, 12, 2)
MXF_DM_STRING_CLASS(ZELAudioTrackTag_Impl, &Labels::kAudioTrackTag, 100, 20, 2)

#undef MXF_DM_STRING_CLASS

// A byte array of fixed capacity that writes the bytes it holds.
class BasicArray_Impl : public FixedKeyItem<KLVItem> {
public:
    BasicArray_Impl(int32_t type, size_t capacity, const uint8_t* bytes, size_t count);

    int64_t GetValueSize() override { return static_cast<int64_t>(bytes_.size()); }
    bool WriteValue(MXFDataSinkI* sink) override;

    // Appends up to the capacity; the rest is dropped.
    void Append(const uint8_t* bytes, size_t count);
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t capacity_;
};

// The AES3 channel-status entries: 24 bytes (fixed channel status data) and
// 16 bytes (channel status mode).
class AESChannelStatusArrayEntry_Impl : public BasicArray_Impl {
public:
    AESChannelStatusArrayEntry_Impl(const uint8_t* bytes, size_t count)
        : BasicArray_Impl(kTypeAESChannelStatusEntry, 24, bytes, count) {}
    MXF_POOLED(AESChannelStatusArrayEntry_Impl, 2)
};

class AESChannelStatusModeArrayEntry_Impl : public BasicArray_Impl {
public:
    AESChannelStatusModeArrayEntry_Impl(const uint8_t* bytes, size_t count)
        : BasicArray_Impl(kTypeAESChannelStatusEntry, 16, bytes, count) {}
    MXF_POOLED(AESChannelStatusModeArrayEntry_Impl, 2)
};

// The FixedChannelStatusData batch of an AES3 descriptor, if it has one.
Ptr<BatchArray_Impl> FixedChannelStatusDataOf(Descriptor_Impl* descriptor);

}  // namespace MXF
