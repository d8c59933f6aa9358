#pragma once

#include <cstdint>
#include <utility>

#include "formats/mxf/mxf_obj.h"
#include "toolkit/fsb_list.h"

namespace MXF {

using ItemList = TK::FSBList<Ptr<MXFObj>>;
using UIDList = TK::FSBList<UL>;

// An item that holds other objects: its children (written in order), the
// instance UIDs it refers to, and the objects those UIDs resolved to.
class ContainerItem : public KLVItem {
public:
    explicit ContainerItem(int32_t type, int32_t propertyId = -1);
    MXF_POOLED(ContainerItem, 2)

    // Appends the object (an empty handle is ignored); the handle's reference
    // passes to the list.
    virtual void AddChild(Ptr<MXFObj> child);
    virtual void AddReference(Ptr<MXFObj> object);

    // A plain container moves its first label value to the front, then codes
    // every KLV child the same way; it records no coding of its own.
    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override;
    bool ResolveReferences(ContainerItem* partition) override;
    int64_t GetValueSize() override;
    bool WriteValue(MXFDataSinkI* sink) override;

    // The first object of a type, item list first, then reference list.
    Ptr<MXFObj> FindChild(int32_t type) const;
    // The first child with both values, item list first, then reference list.
    Ptr<MXFObj> FindProperty(int32_t type, int32_t propertyId) const;

    void AddRequiredReference(const UL& uid) { required_.PushBack(uid); }
    void AddOptionalReference(const UL& uid) { optional_.PushBack(uid); }

    ItemList& Items() { return items_; }
    ItemList& References() { return references_; }
    UIDList& RequiredReferences() { return required_; }
    UIDList& OptionalReferences() { return optional_; }
    const ItemList& Items() const { return items_; }
    const ItemList& References() const { return references_; }

    // The instance UID (type 101, property 1) held in the items or references.
    const UL* InstanceUID() const;

protected:
    // Moves the first child of the type to the front of the item list.
    void MoveToFront(int32_t type);
    // Codes every KLV child; skipFill leaves fill items to their container.
    bool CodeChildren(Primer_Impl* primer, int32_t keySize, int32_t lengthMode, bool skipFill);
    // Looks a UID up among the partition's containers.
    static Ptr<MXFObj> FindByInstanceUID(ContainerItem* partition, const UL& uid);

private:
    ItemList items_;
    UIDList required_;
    UIDList optional_;
    ItemList references_;
};

// The object as a container; null for every other object, also for the KLV
// items whose type codes lie above 1000 (packs, essence elements, strings).
inline ContainerItem* AsContainer(MXFObj* object) {
    return dynamic_cast<ContainerItem*>(object);
}

// Walks a container's item list, then its reference list (or the reference
// list only), giving the children that pass a type filter (-1: any).
class ContainerIterator : public MXFObj {
public:
    MXF_POOLED(ContainerIterator, 6)

    static Ptr<ContainerIterator> Create(ContainerItem* container, int32_t filter = kTypeAny);
    static Ptr<ContainerIterator> CreateOverReferences(ContainerItem* container,
                                                       int32_t filter = kTypeAny);

    // The next child that passes; empty at the end (which it stays at).
    Ptr<MXFObj> Next();

private:
    ContainerIterator(ContainerItem* container, int32_t filter, int list);

    using Node = decltype(std::declval<ItemList&>().begin());

    Ptr<ContainerItem> container_;
    Node node_;
    int list_;
};

}  // namespace MXF
