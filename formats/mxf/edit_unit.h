#pragma once

#include <cstdint>

#include "formats/mxf/batch.h"
#include "formats/mxf/buffer.h"
#include "formats/mxf/container.h"
#include "formats/mxf/filler.h"

namespace MXF {

// An essence element: its value is the filled bytes of a chain of pooled
// buffers, which it owns one reference each on.
class EssenceElement_Impl : public KLVItem {
public:
    // itemKind 91 to 97 picks key byte 12 (0x05, 0x06, 0x07, 0x15, 0x16, 0x17, 0x18).
    EssenceElement_Impl(int32_t itemKind, uint8_t elementCount, uint8_t elementType,
                        uint8_t elementNumber, int32_t fixedLengthSize = 0);
    ~EssenceElement_Impl() override;
    MXF_POOLED(EssenceElement_Impl, 100)

    // Links a buffer at the end of the chain; the chain takes the reference
    // that GetInBuffer added.
    void AddBuffer(InBufferI* buffer);
    // The first buffer of the chain; null when there is none.
    InBufferI* FirstBuffer() const {
        return chain_.IsLinked() ? static_cast<InBufferI*>(chain_.Next()) : nullptr;
    }
    // The buffer after one of the chain; null after the last.
    InBufferI* NextBuffer(const InBufferI* buffer) const {
        Links* next = buffer != nullptr ? buffer->Next() : nullptr;
        return next != nullptr && next != &chain_ ? static_cast<InBufferI*>(next) : nullptr;
    }

    UL Key() const;
    int32_t GetLengthSize() override;
    int64_t GetValueSize() override;
    bool WriteKey(MXFDataSinkI* sink) override;
    bool WriteValue(MXFDataSinkI* sink) override;

    static uint8_t ItemTypeByte(int32_t itemKind);

private:
    uint8_t count_;
    uint8_t type_;
    uint8_t number_;
    int32_t fixedLengthSize_;
    Links chain_;
};

// The system metadata pack of a content package: 57 bytes.
class SysMetaPack_Impl : public FixedKeyItem<KLVItem> {
public:
    SysMetaPack_Impl(uint8_t rate, uint8_t type, uint16_t channelHandle, uint16_t continuity);
    MXF_POOLED(SysMetaPack_Impl, 4)

    int64_t GetValueSize() override { return 57; }
    bool WriteValue(MXFDataSinkI* sink) override;
    // What the caller fills: the bitmap of present items, the SMPTE label
    // and the user date/time stamp (17 bytes).
    void SetBitmap(uint8_t bitmap) { bitmap_ = bitmap; }
    void SetPackLabel(const UL& label) { packLabel_ = label; }
    void SetUserStamp(const uint8_t stamp[17]);
    uint8_t Bitmap() const { return bitmap_; }
    uint16_t Continuity() const { return continuity_; }
    const uint8_t* UserStamp() const { return userStamp_; }

private:
    uint8_t bitmap_ = 0;
    UL packLabel_{};
    uint8_t userStamp_[17] = {};
    uint8_t rate_;
    uint8_t type_;
    uint16_t channelHandle_;
    uint16_t continuity_;
};

// A system-item metadata set: its children are coded with its own tag size
// and length mode, without a primer, so they write their fixed tags.
class SysMetaSet_Impl : public ContainerItem {
public:
    SysMetaSet_Impl(int32_t kindTag, int32_t tagSize, int32_t lengthMode, uint8_t keyByte15,
                    uint8_t keyByte12, uint8_t keyByte13);
    MXF_POOLED(SysMetaSet_Impl, 2)

    // Kinds 1 to 6 are tags 85 to 90.
    static int32_t TagForKind(int32_t kind) { return kind >= 1 && kind <= 6 ? 84 + kind : 0; }
    static int32_t KindForTag(int32_t tag) { return tag >= 85 && tag <= 90 ? tag - 84 : 0; }

    UL Key() const;
    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override;
    bool WriteKey(MXFDataSinkI* sink) override;

private:
    int32_t tagSize_;
    int32_t childLengthMode_;
    uint8_t keyBytes_[3];  // bytes 12, 13 and 15
};

// The private audio timing deltas of a content package: up to 32.
class AudioTimingDeltaArray_Impl : public FixedKeyItem<KLVItem> {
public:
    static constexpr int kCapacity = 32;

    AudioTimingDeltaArray_Impl();
    MXF_POOLED(AudioTimingDeltaArray_Impl, 4)

    // False when the array is full.
    bool AddDelta(uint16_t delta);
    uint32_t Count() const { return count_; }
    uint16_t Delta(uint32_t i) const { return i < count_ ? deltas_[i] : 0; }

    int64_t GetValueSize() override { return 2 * static_cast<int64_t>(count_); }
    bool WriteValue(MXFDataSinkI* sink) override;

private:
    uint32_t count_ = 0;
    uint16_t deltas_[kCapacity] = {};
};

// One content package: system item, essence elements and fill, with no key
// or length of its own.
class EditUnit_Impl : public ContainerItem {
public:
    EditUnit_Impl() : ContainerItem(kTypeEditUnit) {}
    MXF_POOLED(EditUnit_Impl, 4)

    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override;
    int32_t GetKeySize() override { return 0; }
    int32_t GetLengthSize() override { return 0; }
    bool WriteLength(MXFDataSinkI*) override { return true; }

    Ptr<EssenceElement_Impl> AddEssenceElement(int32_t itemKind, uint8_t count, uint8_t type,
                                               uint8_t number);
    Ptr<EssenceElement_Impl> AddEssenceElementWithLengthSize(int32_t lengthSize, int32_t itemKind,
                                                             uint8_t count, uint8_t type,
                                                             uint8_t number);
    Ptr<SysMetaPack_Impl> AddSysMetaPack(uint8_t rate, uint8_t type, uint16_t channelHandle,
                                         uint16_t continuity);
    Ptr<SysMetaSet_Impl> AddSysMetaSet(int32_t kindTag, int32_t tagSize, int32_t lengthMode,
                                       uint8_t keyByte15, uint8_t keyByte12, uint8_t keyByte13);
    Ptr<AudioTimingDeltaArray_Impl> AddAudioTimingDeltaArray();
    Ptr<Filler_Impl> AddFiller(int64_t grid) { return MXF::AddFiller(this, grid); }
    // Walks the essence elements.
    Ptr<ContainerIterator> EssenceElements() {
        return ContainerIterator::Create(this, kTypeEssenceElement);
    }
};

// Appends an empty timecode array (fixed tag 0x0102) to a system-item set.
Ptr<BatchArray_Impl> AddTimecodeArray(SysMetaSet_Impl* set);

}  // namespace MXF
