#pragma once

#include <cstdint>
#include <vector>

#include "formats/mxf/callbacks.h"
#include "formats/mxf/mxf_listeners.h"
#include "formats/mxf/mxf_local_items.h"
#include "formats/mxf/mxf_primer.h"

namespace MXF {

// Reads the properties of header-metadata sets: resolves each local tag
// through a primer, recognises the property by its label and delivers the
// value, converted to host order, to MetaSetCallbacks.
class MetaSetParser : public LocalItemParser {
public:
    MetaSetParser();
    // unknown: the notices of unknown tags, labels, leftovers and bad batches.
    void AddListener(MetaSetCallbacks* listener, bool unknown);
    void Reset(PrimerI* primer);

    // How a value is read.
    enum class Form : uint8_t {
        kFlag,
        kU8,
        kU16,
        kU32,
        kU64,
        kRational,
        kStamp,
        kProductVersion,
        kVersion,
        kRef,
        kUMID,
        kString,
        kBatch,
        kBytes,
    };
    struct Property;

protected:
    void OnItem(int32_t at, uint32_t tag, uint32_t length) override;
    void OnCollected(int32_t at) override;
    void OnStreamData(int32_t at, const uint8_t* bytes, uint32_t count) override;
    void OnStreamEnd(int32_t at) override;
    void OnLeftover(int32_t at, uint32_t count) override;

private:
    enum class Step : uint8_t { kValue, kUnit, kBatchHeader, kBatchItem, kUnknown };
    void Unrecognised(int32_t at, uint32_t length);
    void DeliverValue(int32_t at);
    void BeginList(int32_t at, uint32_t count);
    void ListItem(int32_t at);
    void EndList(int32_t at);
    void NextUnit();
    void NextBatchItem();

    ListenerList<MetaSetCallbacks> listeners_;
    PrimerI* primer_ = nullptr;
    UL label_{};
    const Property* property_ = nullptr;
    Step step_ = Step::kValue;
    uint64_t valueStart_ = 0;
    uint32_t length_ = 0;
    uint32_t count_ = 0;
    uint32_t index_ = 0;
    uint32_t itemSize_ = 0;
    uint8_t value_[100] = {};
    UMIDRecord umid_{};
    uint8_t umidRaw_[64] = {};
};

}  // namespace MXF
