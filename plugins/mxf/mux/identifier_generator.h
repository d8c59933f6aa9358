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
    bool NeedsSeed() const { return needsSeed_; }

private:
    bool needsSeed_ = true;
};

}  // namespace MXF
