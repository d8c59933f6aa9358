#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "formats/mxf/data_sink.h"
#include "formats/mxf/pool.h"
#include "toolkit/refcount.h"

namespace SMPTE {
// A 16-byte SMPTE universal label, or a UID of the same size.
struct UL {
    uint8_t bytes[16];
    bool operator==(const UL& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
};
}  // namespace SMPTE

namespace MXF {

using UL = SMPTE::UL;

// Handle of one reference on an object (or nothing).
template <class T>
using Ptr = TK::Ptr<T>;

// What an object is. Codes above 100 are KLV items, above 1000 containers.
enum TypeCode : int32_t {
    kTypeAny = -1,
    kTypeBuffer = 1,
    kTypeBufferPool = 2,
    kTypeUL = 101,
    kTypeScalar8 = 102,
    kTypeScalar16 = 103,
    kTypeScalar32 = 104,
    kTypeScalar64 = 105,
    kTypeUMID = 111,
    kTypeRational = 112,
    kTypeString = 113,
    kTypeIndexDelta = 114,
    kTypeIndexEntry = 115,
    kTypeTimecode = 116,
    kTypeFiller = 117,
    kTypeTimeStamp = 118,
    kTypeVersion = 119,
    kTypeProductVersion = 120,
    kTypeAudioTimingDeltas = 121,
    kTypeImage = 1001,
    kTypeFile = 1002,
    kTypePartition = 1003,
    kTypeEssenceContainerBatch = 1004,
    kTypeDMSchemeBatch = 1005,
    kTypePackageBatch = 1006,
    kTypeContainerDataBatch = 1007,
    kTypeComponentBatch = 1008,
    kTypeSubDescriptorBatch = 1009,
    kTypeTimecodeArray = 1010,
    kTypeDeltaEntryArray = 1011,
    kTypeIndexEntryArray = 1012,
    kTypeIdentificationBatch = 1013,
    kTypeTrackBatch = 1014,
    kTypeVideoLineMap = 1015,
    kTypePrimer = 1016,
    kTypePreface = 1017,
    kTypeIdentification = 1018,
    kTypeEssenceContainerData = 1019,
    kTypeTimecodeComponent = 1020,
    kTypeIndexSegment = 1021,
    kTypeDescriptor = 1022,
    kTypeContentStorage = 1023,
    kTypePackage = 1024,
    kTypeTrack = 1025,
    kTypeSequence = 1026,
    kTypeSourceClip = 1027,
    kTypeDMSegment = 1028,
    kTypeDMElement = 1029,
    kTypeEditUnit = 1030,
    kTypeSysMetaPack = 1031,
    kTypeSysMetaSet = 1032,
    kTypeEssenceElement = 1033,
    kTypeNarrowStringMD = 1034,
    kTypeTrackIDBatch = 1035,
    kTypeAESChannelStatusEntry = 1036,
    kTypeFixedChannelStatusBatch = 1037,
    kTypeChannelStatusModeBatch = 1038,
    kTypeRandomIndexPack = 1039,
    kTypeFillerItem = 1040,
};

class Primer_Impl;
class ContainerItem;

// The root of every object: what it is, which property it stands for, and an
// interlocked reference count that starts at 0; the last Release frees the
// object into its class's storage.
class MXFObj {
public:
    explicit MXFObj(int32_t type, int32_t propertyId = -1) : type_(type), propertyId_(propertyId) {}
    MXFObj(const MXFObj&) = delete;
    MXFObj& operator=(const MXFObj&) = delete;
    virtual ~MXFObj() = default;

    int32_t AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release() {
        const int32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) DeletingDestroy(1);
        return left;
    }
    // Destroys the object; with bit 0 its block goes back to its storage.
    void DeletingDestroy(unsigned flags) {
        if (flags & 1)
            delete this;
        else
            this->~MXFObj();
    }

    int32_t TypeCode() const { return type_; }
    int32_t PropertyId() const { return propertyId_; }
    void SetPropertyId(int32_t id) { propertyId_ = id; }
    int32_t RefCount() const { return count_.load(std::memory_order_acquire); }
    bool IsItem() const { return type_ > 100; }
    bool IsContainer() const { return type_ > 1000; }

protected:
    // Containers that rebuild their identity (the file image's File).
    void SetTypeCode(int32_t type) { type_ = type; }

private:
    int32_t type_;
    int32_t propertyId_;
    std::atomic<int32_t> count_{0};
};

// Big-endian number of n bytes (n at most 8).
inline void PutBE(uint8_t* out, uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}
inline uint64_t GetBE(const uint8_t* in, int n) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 8) | in[i];
    return value;
}

// Size of the minimal BER length field for a value size.
int32_t BerLengthSize(int64_t valueSize);
// Writes a value size as a BER length of exactly n bytes (short form for 1).
bool WriteBerLength(MXFDataSinkI* sink, int64_t valueSize, int32_t n);

// An object stored as a key-length-value triplet.
class KLVItem : public MXFObj {
public:
    static constexpr int32_t kLengthBer = -1;
    static constexpr int32_t kLengthNone = 0;
    static constexpr int32_t kLength16 = 2;

    explicit KLVItem(int32_t type, int32_t propertyId = -1) : MXFObj(type, propertyId) {}

    virtual bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode);
    virtual bool ResolveReferences(ContainerItem* partition) { return true; }
    virtual int64_t GetTotalSize() { return GetKeySize() + GetLengthSize() + GetValueSize(); }
    virtual int32_t GetKeySize() { return keySize_; }
    virtual int32_t GetLengthSize();
    virtual int64_t GetValueSize() { return 0; }
    virtual bool Write(MXFDataSinkI* sink);
    virtual bool WriteKey(MXFDataSinkI* sink) { return true; }
    virtual bool WriteLength(MXFDataSinkI* sink);
    virtual bool WriteValue(MXFDataSinkI* sink) { return true; }

    int32_t KeySize() const { return keySize_; }
    int32_t LengthMode() const { return lengthMode_; }
    void RecordCoding(int32_t keySize, int32_t lengthMode) {
        keySize_ = keySize;
        lengthMode_ = lengthMode;
    }

private:
    int32_t keySize_ = 16;
    int32_t lengthMode_ = kLengthBer;
};

// The local tag of a label in a primer (assigned on first use).
uint16_t LocalTagOf(Primer_Impl* primer, const UL& label);
extern const UL kZeroLabel;

// Adds a fixed key to an item or a container: a dictionary label, a fixed
// tag, the local tag the primer gave the label, and how the key is written.
template <class Base>
class FixedKeyItem : public Base {
public:
    enum KeyModes : int32_t { kKeyFromCoding = 0, kKeyFixedTag16 = 1, kKeyFixedTag8 = 2 };

    template <class... Args>
    explicit FixedKeyItem(const UL* label, Args&&... args)
        : Base(std::forward<Args>(args)...), label_(label) {}

    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override {
        this->RecordCoding(keySize, lengthMode);
        AssignLocalTag(primer);
        return true;
    }

    bool WriteKey(MXFDataSinkI* sink) override {
        uint8_t tag[2];
        if (keyMode_ == kKeyFixedTag16) {
            PutBE(tag, fixedTag_, 2);
            return sink->Write(tag, 2);
        }
        if (keyMode_ == kKeyFixedTag8) {
            tag[0] = static_cast<uint8_t>(fixedTag_);
            return sink->Write(tag, 1);
        }
        if (keyMode_ != kKeyFromCoding) return true;
        if (this->KeySize() == 2) {
            PutBE(tag, localTag_, 2);
            return sink->Write(tag, 2);
        }
        if (this->KeySize() == 16) return sink->Write(Label().bytes, 16);
        return true;
    }

    const UL& Label() const { return label_ ? *label_ : kZeroLabel; }
    const UL* LabelPointer() const { return label_; }
    void SetLabel(const UL* label) { label_ = label; }
    uint16_t FixedTag() const { return fixedTag_; }
    uint16_t LocalTag() const { return localTag_; }
    int32_t KeyMode() const { return keyMode_; }
    void SetFixedTag(uint16_t tag, int32_t keyMode) {
        fixedTag_ = tag;
        keyMode_ = keyMode;
    }

protected:
    // A property coded as a local-set member takes its tag from the primer.
    void AssignLocalTag(Primer_Impl* primer) {
        if (keyMode_ == kKeyFromCoding && this->KeySize() == 2 && primer != nullptr)
            localTag_ = LocalTagOf(primer, Label());
    }

private:
    const UL* label_;
    uint16_t fixedTag_ = 0;
    uint16_t localTag_ = 0;
    int32_t keyMode_ = kKeyFromCoding;
};

// A new object of T with the handle's one reference.
template <class T, class... Args>
Ptr<T> Make(Args&&... args) {
    return Ptr<T>(new T(std::forward<Args>(args)...));
}

// The object as T when it is one; empty otherwise.
template <class T, class U>
Ptr<T> PtrCast(const Ptr<U>& handle) {
    return Ptr<T>(dynamic_cast<T*>(handle.Get()));
}

// The object as a KLV item only when its type code is above 100.
template <class U>
Ptr<KLVItem> TakeAsItem(const Ptr<U>& handle) {
    if (!handle || !handle->IsItem()) return Ptr<KLVItem>();
    return PtrCast<KLVItem>(handle);
}

}  // namespace MXF
