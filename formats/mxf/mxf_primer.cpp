/*
 * Maps local tags to labels with two interchangeable tables, a growable array and an ordered map.
 * Both start from a static table that is copied and sorted once, then take the pairs added by the
 * caller. The first pair for a tag wins in both, so the static ones, loaded by Reset, take
 * precedence over later additions.
 */
#include "formats/mxf/mxf_primer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "formats/mxf/labels.h"

namespace MXF {
namespace {

constexpr uint32_t kGrowth = 200;

struct DefaultTable {
    std::array<LocalTagEntry, 128> entries{};
    size_t count = 0;

    DefaultTable() {
        const StaticTag* table = StaticTagTable();
        count = std::min(StaticTagCount(), entries.size());
        for (size_t i = 0; i < count; ++i) {
            entries[i].tag = table[i].tag;
            entries[i].label = table[i].label;
        }
        // Stable, so entries that share a tag keep their table order and the first of them is the
        // one a primer keeps.
        std::stable_sort(
            entries.begin(), entries.begin() + count,
            [](const LocalTagEntry& a, const LocalTagEntry& b) { return a.tag < b.tag; });
    }
};

const DefaultTable& Defaults() {
    static const DefaultTable table;
    return table;
}

}  // namespace

const LocalTagEntry* DefaultLocalTags() {
    return Defaults().entries.data();
}

size_t DefaultLocalTagCount() {
    return Defaults().count;
}

ReallocPrimer::ReallocPrimer() {
    Reset();
}

ReallocPrimer::~ReallocPrimer() {
    std::free(entries_);
}

void ReallocPrimer::Reset() {
    // The allocated block is kept for reuse; only the count falls to zero. The defaults arrive in
    // ascending order, so sorted_ stays true.
    count_ = 0;
    sorted_ = true;
    const LocalTagEntry* table = DefaultLocalTags();
    for (size_t i = 0; i < DefaultLocalTagCount(); ++i) Add(&table[i].label, table[i].tag);
}

LocalTagEntry* ReallocPrimer::Find(uint16_t tag) {
    // Binary search needs order, so after an out-of-order Add the array is scanned until Lookup
    // sorts it.
    if (!sorted_) {
        for (uint32_t i = 0; i < count_; ++i)
            if (entries_[i].tag == tag) return &entries_[i];
        return nullptr;
    }
    LocalTagEntry* end = entries_ + count_;
    LocalTagEntry* it = std::lower_bound(
        entries_, end, tag, [](const LocalTagEntry& e, uint16_t t) { return e.tag < t; });
    return it != end && it->tag == tag ? it : nullptr;
}

void ReallocPrimer::Add(const UL* label, uint16_t tag) {
    if (Find(tag)) return;
    if (count_ == capacity_) {
        const uint32_t capacity = capacity_ + kGrowth;
        void* grown = std::realloc(entries_, capacity * sizeof(LocalTagEntry));
        if (!grown) return;  // the pair is dropped; earlier ones stay usable
        entries_ = static_cast<LocalTagEntry*>(grown);
        capacity_ = capacity;
    }
    entries_[count_].tag = tag;
    entries_[count_].label = *label;
    // Appending in ascending order keeps the array sorted.
    if (count_ > 0 && entries_[count_ - 1].tag > tag) sorted_ = false;
    ++count_;
}

// The returned pointer lies inside the array: a later Add may move the block and a later Lookup
// may reorder it, so use it before either.
const UL* ReallocPrimer::Lookup(uint16_t tag) {
    if (count_ == 0) return nullptr;
    if (!sorted_) {
        std::stable_sort(
            entries_, entries_ + count_,
            [](const LocalTagEntry& a, const LocalTagEntry& b) { return a.tag < b.tag; });
        sorted_ = true;
    }
    LocalTagEntry* e = Find(tag);
    return e ? &e->label : nullptr;
}

void STLPrimer::Reset() {
    map_.clear();
    const LocalTagEntry* table = DefaultLocalTags();
    for (size_t i = 0; i < DefaultLocalTagCount(); ++i) map_.emplace(table[i].tag, table[i].label);
}

void STLPrimer::Add(const UL* label, uint16_t tag) {
    // emplace leaves an existing tag's label alone.
    map_.emplace(tag, *label);
}

const UL* STLPrimer::Lookup(uint16_t tag) {
    auto it = map_.find(tag);
    return it == map_.end() ? nullptr : &it->second;
}

}  // namespace MXF
