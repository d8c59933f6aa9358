/*
 * Keeps a KLV item's children in order and codes, sizes, writes and searches them. Items are owned
 * content and go into the value; references are links to objects found elsewhere in the partition,
 * which searches see but sizing and writing skip. SetCoding comes before GetValueSize and
 * WriteValue, since the children's key and length forms decide their sizes. ResolveReferences
 * turns the stored identifiers into references.
 */
#include "formats/mxf/container.h"

namespace MXF {

namespace {
// Child lists take the block counts of their element storages.
constexpr uint64_t kItemNodesPerChunk = 1200;
constexpr uint64_t kUIDNodesPerChunk = 300;
}  // namespace

ContainerItem::ContainerItem(int32_t type, int32_t propertyId)
    : KLVItem(type, propertyId),
      items_(kItemNodesPerChunk),
      required_(kUIDNodesPerChunk),
      optional_(kUIDNodesPerChunk),
      references_(kItemNodesPerChunk) {}

void ContainerItem::AddChild(Ptr<MXFObj> child) {
    if (child) items_.PushBack(std::move(child));
}

void ContainerItem::AddReference(Ptr<MXFObj> object) {
    if (object) references_.PushBack(std::move(object));
}

// Moves just the first match; the other children keep their order. The pointer is taken out before
// Erase so that the object survives, and the loop ends there because its iterator is gone.
void ContainerItem::MoveToFront(int32_t type) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if ((*it)->TypeCode() != type) continue;
        if (it == items_.begin()) return;
        Ptr<MXFObj> object = std::move(*it);
        items_.Erase(it);
        items_.PushFront(std::move(object));
        return;
    }
}

// Stops at the first child that fails, leaving the earlier ones already coded.
bool ContainerItem::CodeChildren(Primer_Impl* primer, int32_t keySize, int32_t lengthMode,
                                 bool skipFill) {
    for (auto& child : items_) {
        if (!child->IsItem()) continue;
        if (skipFill && child->TypeCode() == kTypeFiller) continue;
        if (!static_cast<KLVItem*>(child.Get())->SetCoding(primer, keySize, lengthMode))
            return false;
    }
    return true;
}

bool ContainerItem::SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) {
    MoveToFront(kTypeUL);
    return CodeChildren(primer, keySize, lengthMode, false);
}

// Looks at the partition's direct children, not deeper, and items come before references, so with
// a duplicate identifier the first item wins.
Ptr<MXFObj> ContainerItem::FindByInstanceUID(ContainerItem* partition, const UL& uid) {
    for (auto* list : {&partition->items_, &partition->references_}) {
        for (auto& child : *list) {
            ContainerItem* container = AsContainer(child.Get());
            if (container == nullptr) continue;
            const UL* own = container->InstanceUID();
            if (own != nullptr && *own == uid) return child;
        }
    }
    return Ptr<MXFObj>();
}

// Nested containers go first, and a failure there ends the call at once. A missing required target
// gives false, but the optional ones are still tried, and a missing one of those is ignored.
// Without a partition, success means that this container requires nothing. Matches are appended on
// each call without a check for duplicates.
bool ContainerItem::ResolveReferences(ContainerItem* partition) {
    for (auto& child : items_) {
        ContainerItem* container = AsContainer(child.Get());
        if (container != nullptr && !container->ResolveReferences(partition)) return false;
    }
    if (partition == nullptr) return required_.Empty();
    bool ok = true;
    for (const UL& uid : required_) {
        Ptr<MXFObj> match = FindByInstanceUID(partition, uid);
        if (!match) {
            ok = false;
            break;
        }
        AddReference(std::move(match));
    }
    for (const UL& uid : optional_) {
        Ptr<MXFObj> match = FindByInstanceUID(partition, uid);
        if (match) AddReference(std::move(match));
    }
    return ok;
}

// Must count the same children that WriteValue writes, or the stated length would not match the
// bytes.
int64_t ContainerItem::GetValueSize() {
    int64_t size = 0;
    for (auto& child : items_)
        if (child->IsItem()) size += static_cast<KLVItem*>(child.Get())->GetTotalSize();
    return size;
}

bool ContainerItem::WriteValue(MXFDataSinkI* sink) {
    for (auto& child : items_)
        if (child->IsItem() && !static_cast<KLVItem*>(child.Get())->Write(sink)) return false;
    return true;
}

Ptr<MXFObj> ContainerItem::FindChild(int32_t type) const {
    for (auto* list : {&items_, &references_})
        for (auto& child : *list)
            if (child->TypeCode() == type) return child;
    return Ptr<MXFObj>();
}

Ptr<MXFObj> ContainerItem::FindProperty(int32_t type, int32_t propertyId) const {
    for (auto* list : {&items_, &references_})
        for (auto& child : *list)
            if (child->TypeCode() == type && child->PropertyId() == propertyId) return child;
    return Ptr<MXFObj>();
}

// The filter is stored as the iterator's own type code, which Next compares with each child's.
ContainerIterator::ContainerIterator(ContainerItem* container, int32_t filter, int list)
    : MXFObj(filter), container_(container), list_(list) {
    node_ = list == 0 ? container_->Items().begin() : container_->References().begin();
}

Ptr<ContainerIterator> ContainerIterator::Create(ContainerItem* container, int32_t filter) {
    return Ptr<ContainerIterator>(new ContainerIterator(container, filter, 0));
}

Ptr<ContainerIterator> ContainerIterator::CreateOverReferences(ContainerItem* container,
                                                               int32_t filter) {
    return Ptr<ContainerIterator>(new ContainerIterator(container, filter, 1));
}

Ptr<MXFObj> ContainerIterator::Next() {
    for (;;) {
        // After the items the walk goes on into the references. An empty item list passes straight
        // through here, and the next test then handles empty references.
        if (list_ == 0 && node_ == container_->Items().end()) {
            list_ = 1;
            node_ = container_->References().begin();
        }
        if (list_ == 1 && node_ == container_->References().end()) return Ptr<MXFObj>();
        Ptr<MXFObj>& child = *node_;
        // Steps on before returning, so the iterator already points at the following node; erasing
        // that node between calls would leave it invalid.
        ++node_;
        if (TypeCode() == kTypeAny || child->TypeCode() == TypeCode()) return child;
    }
}

}  // namespace MXF
