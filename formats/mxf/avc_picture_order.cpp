/*
 * Reads just enough of H.264 parameter sets and slice headers to tell where a picture is shown.
 * Sequence and picture parameter sets are stored by id, and a slice finds its sequence through the
 * picture set it names, so both must have arrived before it. Slices must come in decoding order,
 * because each order count is extended from that of the previous reference picture. The search for
 * predicted slices needs no parameter sets and shares just the bit reader. Input that fails to
 * parse leaves the stored state as it was.
 */
#include "formats/mxf/avc_picture_order.h"

#include <algorithm>

#include "formats/avc/avc_profiles.h"

namespace MXF {

namespace {

// The values are dropped, but they must be decoded to find where the list ends. Once next becomes
// 0 no more deltas are coded: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, so the whole list
// takes one delta.
bool SkipScalingList(NalBits& bits, int size) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            int32_t delta = 0;
            // delta_scale is bounded to -128..127: beyond, the sequence does not read.
            if (!bits.ReadSe(delta) || delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        if (next != 0) last = next;
    }
    return true;
}

}  // namespace

bool AvcPredictedPicture(const uint8_t* data, size_t length) {
    constexpr uint32_t kSliceHeaderBytes = 16;  // first_mb_in_slice and slice_type fit
    // Written as i + 3 < length so that the header byte exists and lengths below 4 do not wrap
    // around. A four-byte start code matches too, from its second byte.
    for (size_t i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1f;
        // Non-IDR slices and slice data partition A carry a slice header.
        if (type != 1 && type != 2) continue;
        const size_t at = i + 4;
        NalBits bits(data + at,
                     static_cast<uint32_t>(std::min<size_t>(length - at, kSliceHeaderBytes)));
        uint32_t firstMacroblock = 0, sliceType = 0;
        if (!bits.ReadUe(firstMacroblock) || !bits.ReadUe(sliceType)) continue;
        // Types 5 to 9 repeat 0 to 4, so 7 is also I. An intra slice does not end the search,
        // since a later slice of the same picture may be predicted.
        const uint32_t kind = sliceType % 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
        if (kind == 0 || kind == 1 || kind == 3) return true;
    }
    return false;
}

bool NalBits::ReadBit(uint32_t& bit) {
    if (bitsLeft_ == 0) {
        if (at_ >= length_) return false;
        // In 00 00 03 01 the 03 is dropped and 01 is read next. The length is checked again
        // afterwards because the dropped byte may be the last one.
        if (at_ >= 2 && data_[at_] == 3 && data_[at_ - 1] == 0 && data_[at_ - 2] == 0) ++at_;
        if (at_ >= length_) return false;
        byte_ = data_[at_++];
        bitsLeft_ = 8;
    }
    bit = (byte_ >> --bitsLeft_) & 1u;
    return true;
}

// A count of 0 succeeds with value 0, which ReadUe relies on. After a failure value holds just the
// bits read so far.
bool NalBits::ReadBits(int count, uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t bit = 0;
        if (!ReadBit(bit)) return false;
        value = value << 1 | bit;
    }
    return true;
}

// Counts leading zeros, then reads as many bits after the 1: 00101 has two zeros and the rest 01,
// giving 1 + 3 = 4. The limit of 31 zeros keeps the result within 32 bits.
bool NalBits::ReadUe(uint32_t& value) {
    int zeros = 0;
    uint32_t bit = 0;
    while (ReadBit(bit) && bit == 0)
        if (++zeros > 31) return false;
    // The bit is still 0 if the payload ended before a 1 was found.
    if (bit != 1) return false;
    uint32_t rest = 0;
    if (!ReadBits(zeros, rest)) return false;
    value = rest + static_cast<uint32_t>((uint64_t{1} << zeros) - 1);
    return true;
}

// Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
bool NalBits::ReadSe(int32_t& value) {
    uint32_t code = 0;
    if (!ReadUe(code)) return false;
    value =
        (code & 1u) != 0 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    return true;
}

void AvcPictureOrder::OnSequenceParameterSet(const uint8_t* payload, uint32_t length) {
    NalBits bits(payload, length);
    uint32_t profile = 0, constraints = 0, level = 0, id = 0;
    // The id indexes sequences_, hence the limit of 32.
    if (!bits.ReadBits(8, profile) || !bits.ReadBits(8, constraints) || !bits.ReadBits(8, level) ||
        !bits.ReadUe(id) || id >= 32)
        return;
    Sequence s;
    uint32_t value = 0;
    if (AVC::HighProfile(profile)) {
        uint32_t chroma = 0;
        if (!bits.ReadUe(chroma) || chroma > 3) return;
        if (chroma == 3) {
            if (!bits.ReadBit(value)) return;
            s.separateColourPlanes = value != 0;
        }
        uint32_t depth = 0, present = 0;
        // Both bit depths go into the same variable because they are read just to move past them.
        if (!bits.ReadUe(depth) || !bits.ReadUe(depth) || !bits.ReadBit(value) ||
            !bits.ReadBit(present))
            return;
        // There are 8 lists, or 12 with 4:4:4 chroma; the first six have 16 entries and the others
        // 64.
        for (int i = 0; present != 0 && i < (chroma != 3 ? 8 : 12); ++i) {
            if (!bits.ReadBit(value)) return;
            if (value != 0 && !SkipScalingList(bits, i < 6 ? 16 : 64)) return;
        }
    }
    uint32_t frameNum = 0, type = 0;
    if (!bits.ReadUe(frameNum) || frameNum > 12 || !bits.ReadUe(type) || type > 2) return;
    // The stream codes the width minus 4, so the limit of 12 above means at most 16 bits.
    s.frameNumBits = static_cast<uint8_t>(frameNum + 4);
    s.orderCountType = static_cast<uint8_t>(type);
    if (type == 0) {
        uint32_t lsb = 0;
        if (!bits.ReadUe(lsb) || lsb > 12) return;
        s.orderCountLsbBits = static_cast<uint8_t>(lsb + 4);
    } else if (type == 1) {
        int32_t offset = 0;
        uint32_t cycle = 0;
        if (!bits.ReadBit(value) || !bits.ReadSe(offset) || !bits.ReadSe(offset) ||
            !bits.ReadUe(cycle) || cycle > 255)
            return;
        for (uint32_t i = 0; i < cycle; ++i)
            if (!bits.ReadSe(offset)) return;
    }
    uint32_t references = 0, width = 0, height = 0, frameMbsOnly = 0;
    // The fields before the last are skipped to reach frameMbsOnly, which decides whether slice
    // headers carry field flags.
    if (!bits.ReadUe(references) || !bits.ReadBit(value) || !bits.ReadUe(width) ||
        !bits.ReadUe(height) || !bits.ReadBit(frameMbsOnly))
        return;
    s.frameMbsOnly = frameMbsOnly != 0;
    s.known = true;
    // Stored as a whole after the last read succeeded, so a broken set does not replace a good one
    // with the same id.
    sequences_[id] = s;
}

void AvcPictureOrder::OnPictureParameterSet(const uint8_t* payload, uint32_t length) {
    NalBits bits(payload, length);
    uint32_t id = 0, sequence = 0;
    // The sequence set is looked up when a slice arrives, so it may come after this picture set.
    if (!bits.ReadUe(id) || id >= 256 || !bits.ReadUe(sequence) || sequence >= 32) return;
    pictures_[id].known = true;
    pictures_[id].sequence = static_cast<uint8_t>(sequence);
}

AvcPictureOrder::Order AvcPictureOrder::OnSlice(const uint8_t* payload, uint32_t length,
                                                int nalType, int nalRefIdc, int32_t& rank) {
    rank = 0;
    NalBits bits(payload, length);
    uint32_t firstMacroblock = 0, sliceType = 0, id = 0, value = 0;
    if (!bits.ReadUe(firstMacroblock) || !bits.ReadUe(sliceType) || !bits.ReadUe(id) || id >= 256 ||
        !pictures_[id].known)
        return Order::kUnknown;
    const Sequence& s = sequences_[pictures_[id].sequence];
    // Order count type 1 is not worked out here and is left to the caller.
    if (!s.known || s.orderCountType == 1) return Order::kUnknown;
    if (s.orderCountType == 2) return Order::kCoded;
    // The fields up to the order count must be read in this order and width, or the wrong bits are
    // taken as the count.
    if (s.separateColourPlanes && !bits.ReadBits(2, value)) return Order::kUnknown;
    if (!bits.ReadBits(s.frameNumBits, value)) return Order::kUnknown;
    if (!s.frameMbsOnly) {
        uint32_t field = 0;
        if (!bits.ReadBit(field) || (field != 0 && !bits.ReadBit(value))) return Order::kUnknown;
    }
    const bool idr = nalType == 5;
    uint32_t lsbValue = 0;
    if ((idr && !bits.ReadUe(value)) || !bits.ReadBits(s.orderCountLsbBits, lsbValue))
        return Order::kUnknown;
    // Done after the last read, so a slice that ends early does not disturb the counts.
    if (idr) previousMsb_ = previousLsb_ = 0;
    const int64_t lsb = lsbValue, max = int64_t{1} << s.orderCountLsbBits;
    int64_t msb = previousMsb_;
    // The low part wraps, so a jump of half its range or more means that the high part changed.
    // With 4 bits, going from 14 to 2 adds 16 and gives 18; going back from 2 to 14 subtracts 16.
    if (lsb < previousLsb_ && previousLsb_ - lsb >= max / 2)
        msb += max;
    else if (lsb > previousLsb_ && lsb - previousLsb_ > max / 2)
        msb -= max;
    const int64_t count = msb + lsb;
    // An IDR picture's own count need not be 0, so ranks are measured from it.
    if (idr) idrCount_ = count;
    // Non-reference pictures must not move the base from which the next count is extended.
    if (nalRefIdc != 0) {
        previousMsb_ = msb;
        previousLsb_ = lsb;
    }
    // A frame's order count steps by two, one for each of its fields.
    const int64_t steps = count - idrCount_;
    // Rounds down for negative steps as well: -1 and -2 give -1, and -3 gives -2. Plain division
    // would give -1 the rank 0 of the IDR picture.
    rank = static_cast<int32_t>(steps >= 0 ? steps / 2 : -((1 - steps) / 2));
    return Order::kRank;
}

}  // namespace MXF
