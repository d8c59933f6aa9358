#pragma once

#include <cstdint>
#include <vector>

#include "formats/mxf/callbacks.h"
#include "formats/mxf/mxf_listeners.h"
#include "formats/mxf/mxf_primer.h"
#include "formats/mxf/partition.h"

namespace MXF {

// Push parser of an MXF byte stream: finds the KLV packets in blocks of any
// size, decodes keys and BER lengths, recognises the file-structure packs,
// sets, index segments, system items and essence elements, and reports them
// to its listeners. Values are handed on in the chunks in which they arrive.
// Positions are relative to the block of the current Feed() call.
class SystemParser {
public:
    SystemParser();
    virtual ~SystemParser() = default;
    SystemParser(const SystemParser&) = delete;
    SystemParser& operator=(const SystemParser&) = delete;

    // faults: LostSync, BadPrimerEntry, Truncated; unknown: UnknownKey and
    // SystemPackOverrun notices.
    void AddListener(SystemCallbacks* listener, bool faults, bool unknown);
    void Feed(const uint8_t* data, uint32_t size);
    // End of data: a packet in progress is reported truncated, an open
    // partition ended. The state is kept, so feeding may go on.
    void Flush();
    // keep: the partition kind and the loss-of-sync flag stay (restart after
    // a reposition); otherwise garbage before the next key goes unreported.
    void Reset(bool keep);

    // The local tags of the latest primer pack on top of the static tags.
    STLPrimer& KlvPrimer() { return primer_; }

private:
    enum State : uint8_t {
        kHunt = 0,
        kSilent = 1,
        kKey1 = 2,
        kKey2 = 3,
        kKey3 = 4,
        kKeyRest = 5,
        kLongLength = 6,
        kUnknownValue = 7,
        kSkip = 9,
        kFirstLength = 10,
        kStream = 11,
        kPartitionPack = 12,
        kBatchHeader = 13,
        kBatchItem = 14,
        kRipEntry = 15,
        kRipLength = 16,
        kSystemPack = 17,
    };
    enum class Stream : uint8_t {
        kEssence,
        kSet,
        kDescriptive,
        kIndex,
        kSystemSet,
        kPassThrough,
        kTimingDeltas
    };
    enum class Batch : uint8_t { kPartition, kPrimer };

    bool Step(const uint8_t* data, uint32_t size, uint32_t& pos);
    void Collect(void* target, uint32_t count, State next);
    void KeyComplete();
    void Recognise();
    void BeginStream(Stream kind);
    void EndStream();
    void PartitionPackCollected();
    void BatchHeaderCollected();
    void NextBatchItem();
    void BatchItemCollected();
    void EndBatch();
    void RipEntryCollected();
    void AfterRipEntry();
    void SystemPackCollected();
    void LeaveValue();
    void TreatAsUnknown();
    int32_t Rel(uint64_t absolute) const { return static_cast<int32_t>(absolute - blockStart_); }
    uint64_t Here(uint32_t pos) const { return blockStart_ + pos; }

    template <class F>
    void All(F f) const {
        listeners_.All(f);
    }
    template <class F>
    void Faults(F f) const {
        listeners_.Faults(f);
    }
    template <class F>
    void Unknowns(F f) const {
        listeners_.Unknowns(f);
    }

    ListenerList<SystemCallbacks> listeners_;
    State state_ = kHunt;
    State next_ = kHunt;
    uint8_t* target_ = nullptr;
    uint32_t needed_ = 0;
    uint32_t collected_ = 0;
    uint64_t skip_ = 0;
    uint64_t blockStart_ = 0;  // stream position of the current block
    uint64_t streamPos_ = 0;   // stream position after the last block
    uint64_t abs_ = 0;         // stream position of the next byte to consume

    UL key_{};
    uint64_t keyStart_ = 0;
    uint64_t valueStart_ = 0;
    uint32_t lengthSize_ = 0;
    uint64_t valueLength_ = 0;
    uint64_t remaining_ = 0;  // bytes of the value not yet consumed
    Stream stream_ = Stream::kEssence;
    uint32_t partitionKind_ = 0;
    uint32_t newKind_ = 0;
    Batch batch_ = Batch::kPartition;
    BatchHeader batchHeader_{};
    uint32_t batchIndex_ = 0;
    uint32_t batchItemHeld_ = 0;
    uint64_t itemStart_ = 0;
    uint8_t packBytes_[80] = {};
    PartitionPack pack_{};
    uint8_t ripEntry_[12] = {};
    uint8_t ripLength_[4] = {};
    LocalTagEntry primerEntry_{};
    uint8_t systemPack_[57] = {};
    uint8_t scratch_[104] = {};
    bool lostSync_ = true;
    STLPrimer primer_;
};

}  // namespace MXF
