#pragma once

#include <cstddef>
#include <cstdint>

namespace MXF {

// Reads the bits of a NAL unit's payload, skipping its emulation
// prevention bytes.
class NalBits {
public:
    NalBits(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

    bool ReadBit(uint32_t& bit);
    // count bits (at most 32), first bit highest.
    bool ReadBits(int count, uint32_t& value);
    // An unsigned Exp-Golomb value; false when the payload ends first.
    bool ReadUe(uint32_t& value);
    bool ReadSe(int32_t& value);

private:
    const uint8_t* data_;
    uint32_t length_;
    uint32_t at_ = 0;
    uint8_t byte_ = 0;
    int bitsLeft_ = 0;
};

// Whether an H.264 access unit (Annex B: start codes before its NAL units)
// holds a slice decoded from other pictures (P, B or SP): a reader cannot
// begin decoding at it. False for IDR and intra pictures, and for bytes
// without a slice that reads.
bool AvcPredictedPicture(const uint8_t* data, size_t length);

// Where each H.264 picture of a GOP is shown, from the picture's own order
// count (its POC) as the parameter sets and slice headers give it: the
// order a decoder outputs the pictures in, whatever times they were stamped
// with.
class AvcPictureOrder {
public:
    enum class Order {
        kUnknown,  // no parameter set or a slice that does not read: the caller decides
        kCoded,    // shown in coded order (order count type 2)
        kRank,     // shown at the rank given, counted from the last IDR picture
    };

    // The payloads (after the NAL header byte) of parameter sets.
    void OnSequenceParameterSet(const uint8_t* payload, uint32_t length);
    void OnPictureParameterSet(const uint8_t* payload, uint32_t length);
    // A picture's first slice (NAL unit types 1 to 5); with kRank, rank is
    // where it is shown in its GOP.
    Order OnSlice(const uint8_t* payload, uint32_t length, int nalType, int nalRefIdc,
                  int32_t& rank);

private:
    struct Sequence {
        bool known = false;
        bool separateColourPlanes = false;
        bool frameMbsOnly = true;
        uint8_t orderCountType = 0;
        uint8_t frameNumBits = 0;
        uint8_t orderCountLsbBits = 0;
    };
    struct Picture {
        bool known = false;
        uint8_t sequence = 0;
    };

    Sequence sequences_[32];
    Picture pictures_[256];
    // Order count type 0: the previous reference picture's most and least
    // significant parts, and the last IDR picture's count.
    int64_t previousMsb_ = 0;
    int64_t previousLsb_ = 0;
    int64_t idrCount_ = 0;
};

}  // namespace MXF
