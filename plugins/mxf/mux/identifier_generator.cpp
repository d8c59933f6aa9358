/*
 * Seeds the identifier sequence and draws from it, plain or wrapped as a UMID. Seeding has to come
 * before the first draw to make a run repeatable.
 */
#include "plugins/mxf/mux/identifier_generator.h"

#include <cstring>

namespace MXF {
namespace {

// Any fixed value does.
constexpr uint8_t kDeterministicSeed[16] = {0x6b, 0x65, 0x6c, 0x69, 0x78, 0x20, 0x64, 0x65,
                                            0x74, 0x65, 0x72, 0x6d, 0x69, 0x6e, 0x69, 0x73};
constexpr uint8_t kUmidPrefix[16] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                                     0x01, 0x01, 0x0d, 0x23, 0x13, 0x00, 0x00, 0x01};

}  // namespace

// Seeding again restarts the sequence, so doing it after a draw could hand out values twice.
void IdentifierGenerator::SeedWith(const uint8_t bytes[16]) {
    UL base;
    std::memcpy(base.bytes, bytes, 16);
    SeedInstanceUID(base);
    needsSeed_ = false;
}

void IdentifierGenerator::SeedForDeterministicRun() {
    SeedWith(kDeterministicSeed);
    deterministic_ = true;
}

void IdentifierGenerator::SeedCompanion(MXFUtil& other) const {
    if (!deterministic_) return;
    UL base;
    std::memcpy(base.bytes, kDeterministicSeed, 16);
    // Flipping the top bit turns 0x6b into 0xeb; counting touches just the last three bytes, so
    // the two sequences stay apart.
    base.bytes[0] ^= 0x80;
    other.SeedInstanceUID(base);
}

UL IdentifierGenerator::NextInstanceUID() {
    needsSeed_ = false;
    return NewInstanceUID();
}

// Uses up one identifier of the shared sequence.
void IdentifierGenerator::NextUMID(uint8_t out[kUmidSize]) {
    const UL material = NextInstanceUID();
    std::memset(out, 0, kUmidSize);
    std::memcpy(out, kUmidPrefix, 16);
    std::memcpy(out + 16, material.bytes, 16);
}

}  // namespace MXF
