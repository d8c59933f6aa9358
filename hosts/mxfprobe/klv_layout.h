#pragma once
// Whether a file's bytes are laid out as an MXF file: a header partition pack at its
// start (after a run-in of at most 65,535 bytes), and KLV packets from there on each
// whole. The stream parser takes any bytes and resolves what it can, so without this
// a file of another kind reads as an empty model and a cut one as a short one.

#include <cstdint>
#include <string>

namespace mxfprobe {

struct KlvLayout {
    enum Kind { kWhole, kNotMxf, kCutShort };
    Kind kind = kWhole;
    // For kCutShort: where the cut packet starts, and the bytes it needs in all.
    std::uint64_t packetAt = 0;
    std::uint64_t packetEnd = 0;
    // What is wrong, for a user ("" when whole).
    std::string Text(std::uint64_t fileSize) const;
};

// Walks the packets from the header partition pack to the end of `size` bytes. A key that
// is no SMPTE key ends the walk without a finding (the parser judges such bytes).
KlvLayout CheckKlvLayout(const std::uint8_t* data, std::uint64_t size);

}  // namespace mxfprobe
