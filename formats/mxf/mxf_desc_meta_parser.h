#pragma once

#include <cstdint>
#include <vector>

#include "formats/mxf/callbacks.h"
#include "formats/mxf/mxf_listeners.h"
#include "formats/mxf/mxf_local_items.h"
#include "formats/mxf/mxf_primer.h"

namespace MXF {

// Reads the items of descriptive-metadata sets: texts arrive as raw byte
// chunks between a begin and an end operation of DescMetaCallbacks.
class DescMetaParser : public LocalItemParser {
public:
    DescMetaParser() { Restart(2, 2); }
    void AddListener(DescMetaCallbacks* listener, bool unknown);
    void Reset(PrimerI* primer);

protected:
    void OnItem(int32_t at, uint32_t tag, uint32_t length) override;
    void OnCollected(int32_t at) override;
    void OnStreamData(int32_t at, const uint8_t* bytes, uint32_t count) override;
    void OnStreamEnd(int32_t at) override;

private:
    ListenerList<DescMetaCallbacks> listeners_;
    PrimerI* primer_ = nullptr;
    int row_ = -1;  // the recognised item, or -1 while passing an unknown one on
    uint32_t length_ = 0;
    uint64_t valueStart_ = 0;
    uint8_t value_[100] = {};
};

// Reads the items of system-item sets: tags and lengths of 2 or 4 bytes.
class SystemSetParser : public LocalItemParser {
public:
    SystemSetParser() { Restart(2, 2); }
    void AddListener(SystemSetCallbacks* listener, bool unknown);
    void Reset(uint32_t tagSize, uint32_t lengthSize) { Restart(tagSize, lengthSize); }

protected:
    void OnItem(int32_t at, uint32_t tag, uint32_t length) override;
    void OnCollected(int32_t at) override;
    void OnStreamData(int32_t at, const uint8_t* bytes, uint32_t count) override;
    void OnStreamEnd(int32_t at) override;

private:
    enum class Mode : uint8_t { kValue, kBatchHeader, kBatchItem, kRecord, kStream, kItem };
    ListenerList<SystemSetCallbacks> listeners_;
    Mode mode_ = Mode::kItem;
    uint32_t count_ = 0;
    uint32_t index_ = 0;
    uint64_t valueStart_ = 0;
    uint8_t value_[64] = {};
};

}  // namespace MXF
