/*
 * Keeps a list of tagged byte items packed one after another in a growing block, with a second
 * block of offsets to find them. Lists are shared by counted references, and Add gives the caller
 * a private copy when others hold the list, so it works through a pointer to the caller's pointer.
 * Serialize rewrites the items in little-endian order into a third block, which the list keeps and
 * frees.
 */
#include "formats/anc/blip_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Two 16-bit numbers, the tag and the payload length, come before each payload.
constexpr std::uint32_t kItemHeader = 4;
constexpr std::uint32_t kItemStep = 1024;
constexpr std::uint32_t kOffsetStep = 16;

void PutLe16(std::uint8_t* target, std::uint16_t value) {
    target[0] = static_cast<std::uint8_t>(value & 0xFF);
    target[1] = static_cast<std::uint8_t>(value >> 8);
}

// A block of at least `needed` bytes, grown by whole steps, contents kept.
bool GrowBlock(std::uint8_t** block, std::uint32_t* capacity, std::uint64_t needed,
               std::uint32_t step) {
    if (needed <= *capacity) return true;
    // Rounds up to a whole step: 1025 bytes at a step of 1024 become 2048. The sum is made in 64
    // bits, so it cannot wrap before the limit check.
    std::uint64_t size = (needed + step - 1) / step * step;
    if (size > UINT32_MAX) return false;
    void* grown = std::realloc(*block, static_cast<std::size_t>(size));
    // A failed realloc leaves the old block valid, and the caller's pointer and capacity are still
    // untouched.
    if (grown == nullptr) return false;
    *block = static_cast<std::uint8_t*>(grown);
    *capacity = static_cast<std::uint32_t>(size);
    return true;
}

}  // namespace

BLIPLIST::~BLIPLIST() {
    std::free(items_);
    std::free(offsets_);
    std::free(flat_);
}

BLIPLIST* BLIPLIST::Create() {
    return new (std::nothrow) BLIPLIST();
}

BLIPLIST* BLIPLIST::AddRef(BLIPLIST* list) {
    if (list != nullptr) list->references_.fetch_add(1);
    return list;
}

std::int32_t BLIPLIST::ReleaseRef(BLIPLIST* list) {
    if (list == nullptr) return 0;
    // fetch_sub returns the count before the subtraction, so the thread that brings it to zero
    // learns so from its own result, without a second read.
    std::int32_t left = list->references_.fetch_sub(1) - 1;
    if (left <= 0) {
        delete list;
        return 0;
    }
    return left;
}

void BLIPLIST::Release(BLIPLIST** held) {
    if (held == nullptr) return;
    ReleaseRef(*held);
    *held = nullptr;
}

bool BLIPLIST::ReserveItems(std::uint32_t bytes) {
    return GrowBlock(&items_, &itemCapacity_, static_cast<std::uint64_t>(itemBytes_) + bytes,
                     kItemStep);
}

bool BLIPLIST::ReserveOffsets(std::uint32_t count) {
    std::uint64_t needed = (static_cast<std::uint64_t>(itemCount_) + count) * sizeof(std::uint32_t);
    auto* block = reinterpret_cast<std::uint8_t*>(offsets_);
    // GrowBlock counts in bytes, so this works on local copies and stores them back only on
    // success. Room grows by 16 offsets at a time.
    std::uint32_t capacityBytes = offsetCapacity_ * sizeof(std::uint32_t);
    if (!GrowBlock(&block, &capacityBytes, needed, kOffsetStep * sizeof(std::uint32_t)))
        return false;
    offsets_ = reinterpret_cast<std::uint32_t*>(block);
    offsetCapacity_ = capacityBytes / sizeof(std::uint32_t);
    return true;
}

BLIPLIST* BLIPLIST::Clone(const BLIPLIST* source) {
    if (source == nullptr) return nullptr;
    return source->CopyItems();
}

BLIPLIST* BLIPLIST::CopyItems() const {
    BLIPLIST* copy = Create();
    if (copy == nullptr) return nullptr;
    // Both blocks are reserved before anything is copied. On failure the copy is deleted directly,
    // since nobody else holds it yet. The serialised block is not copied.
    if (!copy->ReserveItems(itemBytes_) || !copy->ReserveOffsets(itemCount_)) {
        delete copy;
        return nullptr;
    }
    if (itemBytes_ > 0) std::memcpy(copy->items_, items_, itemBytes_);
    if (itemCount_ > 0) std::memcpy(copy->offsets_, offsets_, itemCount_ * sizeof(std::uint32_t));
    copy->itemBytes_ = itemBytes_;
    copy->itemCount_ = itemCount_;
    return copy;
}

bool BLIPLIST::Add(BLIPLIST** held, std::uint16_t tag, std::uint32_t length, const void* payload) {
    if (held == nullptr || *held == nullptr) return false;
    if ((length & 0xFFFF) > 0 && payload == nullptr) return false;

    // Other holders must not see the new item. The copy is made before the shared reference is
    // given up, so if cloning fails *held still points to the old list.
    if ((*held)->references_.load() > 1) {
        BLIPLIST* copy = Clone(*held);
        if (copy == nullptr) return false;
        ReleaseRef(*held);
        *held = copy;
    }
    return (*held)->AppendItem(tag, length, payload);
}

bool BLIPLIST::AppendItem(std::uint16_t tag, std::uint32_t length, const void* payload) {
    // Only the low 16 bits of the length count, both here and in the check in Add.
    const std::uint16_t stored = static_cast<std::uint16_t>(length & 0xFFFF);
    if (stored > 0 && payload == nullptr) return false;
    // Reserving both blocks first means a failure leaves the item count and bytes as they were.
    // The item's address is taken afterwards, because growing may move the block.
    if (!ReserveItems(kItemHeader + stored) || !ReserveOffsets(1)) return false;

    std::uint8_t* item = items_ + itemBytes_;
    std::memcpy(item, &tag, sizeof tag);
    std::memcpy(item + 2, &stored, sizeof stored);
    if (stored > 0) std::memcpy(item + kItemHeader, payload, stored);
    offsets_[itemCount_++] = itemBytes_;
    itemBytes_ += kItemHeader + stored;
    return true;
}

std::uint32_t BLIPLIST::GetSerializedSize(const BLIPLIST* list) {
    // Items are stored as they are serialised, so the sizes agree.
    return list != nullptr ? list->itemBytes_ : 0;
}

const std::uint8_t* BLIPLIST::Serialize(BLIPLIST** held) {
    if (held == nullptr || *held == nullptr) return nullptr;
    BLIPLIST* list = *held;
    // Never a null pointer for an empty list: the caller may hand it on.
    if (!GrowBlock(&list->flat_, &list->flatCapacity_, list->itemBytes_ > 0 ? list->itemBytes_ : 1,
                   kItemStep))
        return nullptr;
    std::uint8_t* out = list->flat_;
    for (std::uint32_t i = 0; i < list->itemCount_; ++i) {
        const std::uint8_t* item = list->items_ + list->offsets_[i];
        std::uint16_t tag;
        std::uint16_t length;
        // Copied out with memcpy because an odd payload length leaves the next item's header
        // unaligned.
        std::memcpy(&tag, item, sizeof tag);
        std::memcpy(&length, item + 2, sizeof length);
        PutLe16(out, tag);
        PutLe16(out + 2, length);
        if (length > 0) std::memcpy(out + kItemHeader, item + kItemHeader, length);
        out += kItemHeader + length;
    }
    return list->flat_;
}
