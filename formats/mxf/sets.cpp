/*
 * Codes metadata sets, links them to the packages they name and offers helpers for filling them.
 * Properties are added first; ResolveReferences can then find packages by UMID within a partition,
 * and SetCoding gives each property its local tag through the primer.
 */
#include "formats/mxf/sets.h"

namespace MXF {

bool StructMetaSet::SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) {
    RecordCoding(keySize, lengthMode);
    MoveToFront(kTypeUL);
    // Whatever sizes the set itself is given, its properties are coded with 2-byte tags and 16-bit
    // lengths, so one property value cannot exceed 65535 bytes.
    return CodeChildren(primer, 2, kLength16, false);
}

UL StructMetaSet::Key() const {
    UL key = Labels::kSetTemplate;
    key.bytes[13] = keyByte13_;
    key.bytes[14] = keyByte14_;
    return key;
}

bool StructMetaSet::WriteKey(MXFDataSinkI* sink) {
    if (KeySize() != 16) return true;
    const UL key = Key();
    return sink->Write(key.bytes, 16);
}

// The length bytes must agree before any content is compared, and two UMIDs with length 0 match
// without a look at their bytes. A length byte of 19 compares 32 bytes, one of 51 all 64.
bool UmidsMatch(const UMID_Impl& a, const UMID_Impl& b) {
    if (a.LengthByte() != b.LengthByte()) return false;
    if (a.LengthByte() == 0) return true;
    uint8_t x[64], y[64];
    a.CopyBytes(x);
    b.CopyBytes(y);
    const size_t compared = a.LengthByte() >= 20 ? 64 : 32;
    return std::memcmp(x, y, compared) == 0;
}

namespace {

// Adds the first source package of the partition whose PackageUID matches
// the UMID property (type 111) with the given id.
void LinkPackage(ContainerItem* self, ContainerItem* partition, int32_t umidPropertyId) {
    Ptr<MXFObj> own = self->FindProperty(kTypeUMID, umidPropertyId);
    if (!own || partition == nullptr) return;
    const auto& wanted = static_cast<const UMID_Impl&>(*own);
    // The partition's own items are searched before its references, and the search ends at the
    // first match. Finding none is not reported, so the callers succeed with the link left out.
    for (auto* list : {&partition->Items(), &partition->References()}) {
        for (auto& child : *list) {
            if (child->TypeCode() != kTypePackage) continue;
            auto* package = static_cast<Package_Impl*>(child.Get());
            Ptr<MXFObj> uid = package->FindProperty(kTypeUMID, 72);
            if (!uid || package->Kind() != Package_Impl::kSource) continue;
            if (UmidsMatch(static_cast<const UMID_Impl&>(*uid), wanted)) {
                self->AddReference(child);
                return;
            }
        }
    }
}

}  // namespace

// The base class goes first, and no package is linked if it fails. A clip looks for its package by
// property 73, the storage below by its property 72.
bool SourceClip_Impl::ResolveReferences(ContainerItem* partition) {
    if (!StructuralComponent::ResolveReferences(partition)) return false;
    LinkPackage(this, partition, 73);
    return true;
}

bool EssenceContainerStorage_Impl::ResolveReferences(ContainerItem* partition) {
    if (!StructMetaSet::ResolveReferences(partition)) return false;
    LinkPackage(this, partition, 72);
    return true;
}

// The returned pointer and the set share one object, so a caller can go on changing the string
// after it was added.
Ptr<String_Impl> AddStringProperty(ContainerItem* set, const Property& property, int32_t propertyId,
                                   std::string_view text, int32_t fixedLength) {
    Ptr<String_Impl> item = Make<String_Impl>(&property.label, propertyId);
    item->AssignNarrow(text, fixedLength);
    set->AddChild(Ptr<MXFObj>(item.Get()));
    return item;
}

// The batch is added empty; the caller fills it through the returned pointer, for example with
// AddBatchUID.
Ptr<BatchArray_Impl> AddBatchProperty(ContainerItem* set, const Property& property, int32_t type,
                                      int32_t elementType) {
    Ptr<BatchArray_Impl> batch = Make<BatchArray_Impl>(&property.label, type, elementType);
    set->AddChild(Ptr<MXFObj>(batch.Get()));
    return batch;
}

void AddBatchUID(BatchArray_Impl* batch, const UL& value, int32_t propertyId) {
    batch->AddChild(Make<UL_Impl>(&kZeroLabel, propertyId, value));
}

// The UID goes in twice: recorded on the set as a required reference, and added as a property so
// that it is written.
Ptr<UL_Impl> AddRequiredReference(ContainerItem* set, const Property& property, int32_t propertyId,
                                  const UL& uid) {
    set->AddRequiredReference(uid);
    return AddProperty<UL_Impl>(set, property, propertyId, uid);
}

}  // namespace MXF
