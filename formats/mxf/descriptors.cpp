/*
 * Gives descriptors their key byte and kind checks, and stores and writes metadata strings and
 * byte arrays. Strings and arrays are cut to their limit when stored, so the reported size and the
 * written bytes come from the same data. A metadata element chooses the coding of its children
 * itself.
 */
#include "formats/mxf/descriptors.h"

#include <algorithm>

namespace MXF {

// The Descriptor_Impl constructor uses this value when it is given key byte 0. Kinds 4 and 12 get
// the default.
uint8_t KeyByteForKind(int32_t kind) {
    switch (kind) {
        case 1:
            return 0x44;
        case 2:
            return 0x28;
        case 3:
            return 0x51;
        case 5:
            return 0x4a;
        case 6:
            return 0x42;
        case 7:
            return 0x47;
        case 8:
            return 0x48;
        case 9:
            return 0x5e;
        case 10:
            return 0x5b;
        case 11:
            return 0x5c;
        case 13:
            return 0x2e;
        case 14:
            return 0x5a;
        default:
            return 0;
    }
}

namespace {
Ptr<Descriptor_Impl> CastToKind(const Ptr<MXFObj>& object, int32_t kind) {
    Ptr<Descriptor_Impl> descriptor = PtrCast<Descriptor_Impl>(object);
    if (!descriptor || descriptor->Kind() != kind) return Ptr<Descriptor_Impl>();
    return descriptor;
}
}  // namespace

Ptr<Descriptor_Impl> CastToMPEG2Descriptor(const Ptr<MXFObj>& object) {
    return CastToKind(object, Descriptor_Impl::kMPEG2);
}
Ptr<Descriptor_Impl> CastToAES3SoundDescriptor(const Ptr<MXFObj>& object) {
    return CastToKind(object, Descriptor_Impl::kAES3);
}
Ptr<Descriptor_Impl> CastToMPEGAudioDescriptor(const Ptr<MXFObj>& object) {
    return CastToKind(object, Descriptor_Impl::kMPEGAudio);
}

// The element records the coding it is given, but its children get 2-byte keys and kLength16
// whatever the arguments say.
bool DMElement_Impl::SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) {
    RecordCoding(keySize, lengthMode);
    MoveToFront(kTypeUL);
    return CodeChildren(primer, 2, kLength16, false);
}

FixedLengthNarrowStringMD::FixedLengthNarrowStringMD(const UL* key, int32_t propertyId,
                                                     size_t maxLength, std::string_view text)
    : FixedKeyItem<KLVItem>(key, kTypeNarrowStringMD, propertyId) {
    // Without a NUL, find gives npos and min picks maxLength: at a limit of 12, 15 characters keep
    // 12, while a NUL at index 3 keeps 3.
    text = text.substr(0, std::min(text.find('\0'), maxLength));
    text_.assign(text.begin(), text.end());
}

bool FixedLengthNarrowStringMD::WriteValue(MXFDataSinkI* sink) {
    return text_.empty() || sink->Write(text_.data(), static_cast<int32_t>(text_.size()));
}

BasicArray_Impl::BasicArray_Impl(int32_t type, size_t capacity, const uint8_t* bytes, size_t count)
    : FixedKeyItem<KLVItem>(&kZeroLabel, type), capacity_(capacity) {
    Append(bytes, count);
}

void BasicArray_Impl::Append(const uint8_t* bytes, size_t count) {
    // The held size never exceeds the capacity, so this cannot wrap: with 20 of 24 bytes held, 4
    // of 10 offered are taken.
    const size_t room = capacity_ - bytes_.size();
    if (count > room) count = room;
    if (count != 0) bytes_.insert(bytes_.end(), bytes, bytes + count);
}

bool BasicArray_Impl::WriteValue(MXFDataSinkI* sink) {
    return bytes_.empty() || sink->Write(bytes_.data(), static_cast<int32_t>(bytes_.size()));
}

// The descriptor must not be null; the first child of the type is used.
Ptr<BatchArray_Impl> FixedChannelStatusDataOf(Descriptor_Impl* descriptor) {
    return PtrCast<BatchArray_Impl>(descriptor->FindChild(kTypeFixedChannelStatusBatch));
}

}  // namespace MXF
