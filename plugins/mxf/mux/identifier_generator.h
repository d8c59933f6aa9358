#pragma once

#include <cstdint>

#include "formats/mxf/mxf_util.h"

namespace MXF {

// Hands out the InstanceUIDs, generation and product identifiers and UMID
// material numbers of one multiplexer: seeded once from a random UUID, then
// counting in its last three bytes, so every value of one object differs
// from the others for 16,777,215 draws. No lock: its owner's lock covers it.
class IdentifierGenerator : private MXFUtil {
public:
    static constexpr int kUmidSize = 64;

    // The next identifier (the seed itself is never handed out).
    UL NextInstanceUID();
    // A basic UMID (32 bytes, the other 32 zero) whose material number is
    // the next identifier.
    void NextUMID(uint8_t out[kUmidSize]);

    // Seeds from given bytes instead of the random source (the version and
    // variant nibbles are forced the same way).
    void SeedWith(const uint8_t bytes[16]);
    // Seeds with the fixed bytes of a deterministic run (platform/os/deterministic_run.h),
    // so two runs hand out the same identifiers in the same order.
    void SeedForDeterministicRun();
    // After SeedForDeterministicRun, seeds another identifier source of the same file (the
    // indexer's) with fixed bytes of its own, apart from these in their first byte, so its
    // identifiers repeat between runs too and never meet this generator's. Otherwise the
    // other source keeps its random seed.
    void SeedCompanion(MXFUtil& other) const;
    bool NeedsSeed() const { return needsSeed_; }

private:
    bool needsSeed_ = true;
    bool deterministic_ = false;
};

}  // namespace MXF
