#pragma once

#include <cstdint>

#include "formats/mxf/batch.h"
#include "formats/mxf/container.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/values.h"

// Header-metadata sets: local sets that refer to each other by instance UID.
namespace MXF {

// The base of every header-metadata set. Its key is the set template with
// key bytes 13 and 14; it codes its properties with 2-byte local tags and
// 2-byte lengths, the instance UID first.
class StructMetaSet : public ContainerItem {
public:
    StructMetaSet(int32_t type, uint8_t keyByte14, int32_t kind = 0, uint8_t keyByte13 = 0x01)
        : ContainerItem(type), keyByte13_(keyByte13), keyByte14_(keyByte14), kind_(kind) {}

    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override;
    bool WriteKey(MXFDataSinkI* sink) override;

    UL Key() const;
    uint8_t KeyByte13() const { return keyByte13_; }
    uint8_t KeyByte14() const { return keyByte14_; }
    // Package kind (1 material, 2 source), track kind (1 timeline, 2 static,
    // 3 event) or descriptor kind.
    int32_t Kind() const { return kind_; }

private:
    uint8_t keyByte13_;
    uint8_t keyByte14_;
    int32_t kind_;
};

#define MXF_SET_CLASS(Name, Base, Type, KeyByte, Blocks) \
    class Name : public Base {                           \
    public:                                              \
        Name() : Base(Type, KeyByte) {}                  \
        MXF_POOLED(Name, Blocks)                         \
    };

MXF_SET_CLASS(Preface_Impl, StructMetaSet, kTypePreface, 0x2f, 2)
MXF_SET_CLASS(Identification_Impl, StructMetaSet, kTypeIdentification, 0x30, 2)
MXF_SET_CLASS(ContentStorage_Impl, StructMetaSet, kTypeContentStorage, 0x18, 2)
MXF_SET_CLASS(TimecodeComp_Impl, StructMetaSet, kTypeTimecodeComponent, 0x14, 2)
MXF_SET_CLASS(Sequence_Impl, StructMetaSet, kTypeSequence, 0x0f, 32)
MXF_SET_CLASS(DMSegment_Impl, StructMetaSet, kTypeDMSegment, 0x41, 2)

// Source clips and fill components.
class StructuralComponent : public StructMetaSet {
public:
    using StructMetaSet::StructMetaSet;
};

MXF_SET_CLASS(FillerItem_Impl, StructuralComponent, kTypeFillerItem, 0x09, 2)

// A source clip also links the source package its SourcePackageID names.
class SourceClip_Impl : public StructuralComponent {
public:
    SourceClip_Impl() : StructuralComponent(kTypeSourceClip, 0x11) {}
    MXF_POOLED(SourceClip_Impl, 32)
    bool ResolveReferences(ContainerItem* partition) override;
};

// Essence container data also links the package its LinkedPackageUID names.
class EssenceContainerStorage_Impl : public StructMetaSet {
public:
    EssenceContainerStorage_Impl() : StructMetaSet(kTypeEssenceContainerData, 0x23) {}
    MXF_POOLED(EssenceContainerStorage_Impl, 2)
    bool ResolveReferences(ContainerItem* partition) override;
};

class Package_Impl : public StructMetaSet {
public:
    enum PackageKind : int32_t { kMaterial = 1, kSource = 2 };
    explicit Package_Impl(int32_t kind)
        : StructMetaSet(kTypePackage, kind == kSource ? 0x37 : 0x36, kind) {}
    MXF_POOLED(Package_Impl, 4)
};

class Track_Impl : public StructMetaSet {
public:
    enum TrackKind : int32_t { kTimeline = 1, kStatic = 2, kEvent = 3 };
    explicit Track_Impl(int32_t kind)
        : StructMetaSet(kTypeTrack,
                        kind == kEvent    ? 0x39
                        : kind == kStatic ? 0x3a
                                          : 0x3b,
                        kind) {}
    MXF_POOLED(Track_Impl, 32)
};

#undef MXF_SET_CLASS

// A new set with its instance UID as its first property.
template <class Set, class... Args>
Ptr<Set> NewSet(const UL& instanceUID, Args&&... args) {
    Ptr<Set> set = Make<Set>(std::forward<Args>(args)...);
    set->AddChild(Make<UL_Impl>(&Props::InstanceUID.label, 1, instanceUID));
    return set;
}

// Adds a value property of class Item to a set.
template <class Item, class... Args>
Ptr<Item> AddProperty(ContainerItem* set, const Property& property, int32_t propertyId,
                      Args&&... args) {
    Ptr<Item> item = Make<Item>(&property.label, propertyId, std::forward<Args>(args)...);
    set->AddChild(Ptr<MXFObj>(item.Get()));
    return item;
}

// Adds a string property from narrow text.
Ptr<String_Impl> AddStringProperty(ContainerItem* set, const Property& property, int32_t propertyId,
                                   std::string_view text, int32_t fixedLength = -1);
// Adds a batch property of the given type whose elements are of elementType.
Ptr<BatchArray_Impl> AddBatchProperty(ContainerItem* set, const Property& property, int32_t type,
                                      int32_t elementType);
// Appends a UID or label element (no key) to a batch.
void AddBatchUID(BatchArray_Impl* batch, const UL& value, int32_t propertyId = -1);
// Adds a reference property: its UID must be found when references are resolved.
Ptr<UL_Impl> AddRequiredReference(ContainerItem* set, const Property& property, int32_t propertyId,
                                  const UL& uid);

// Whether two packages' UMIDs match: the same length byte and the same
// bytes (0-31, and 32-63 for an extended UMID).
bool UmidsMatch(const UMID_Impl& a, const UMID_Impl& b);

}  // namespace MXF
