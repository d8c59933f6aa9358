#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "formats/mxf/mxf_obj.h"
#include "formats/mxf/primer.h"

namespace MXF {

// The static local tags every primer starts from, in ascending tag order.
const LocalTagEntry* DefaultLocalTags();
size_t DefaultLocalTagCount();

// A map from local tag to label. The first pair added for a tag stays: later
// pairs for the same tag are ignored, so the static tags cannot be redefined.
class PrimerI {
public:
    virtual void Reset() = 0;
    virtual void Add(const UL* label, uint16_t tag) = 0;
    virtual const UL* Lookup(uint16_t tag) = 0;

protected:
    ~PrimerI() = default;
};

// An array sorted lazily: additions append, the first lookup after them
// sorts, lookups binary-search. Entries accumulate until Reset().
class ReallocPrimer final : public PrimerI {
public:
    ReallocPrimer();
    ~ReallocPrimer();
    ReallocPrimer(const ReallocPrimer&) = delete;
    ReallocPrimer& operator=(const ReallocPrimer&) = delete;

    void Reset() override;
    void Add(const UL* label, uint16_t tag) override;
    const UL* Lookup(uint16_t tag) override;
    uint32_t Count() const { return count_; }

private:
    LocalTagEntry* Find(uint16_t tag);

    LocalTagEntry* entries_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    bool sorted_ = true;
};

// An ordered map; the table a KLV parser rebuilds from every primer pack.
class STLPrimer final : public PrimerI {
public:
    STLPrimer() { Reset(); }

    void Reset() override;
    void Add(const UL* label, uint16_t tag) override;
    const UL* Lookup(uint16_t tag) override;
    size_t Count() const { return map_.size(); }

private:
    std::map<uint16_t, UL> map_;
};

}  // namespace MXF
