/*
 * Sorts picture and sound coding labels by comparing their leading bytes. PictureCodingRefusal
 * maps a label to the result that accepts H.264 or names the refused coding; IsAacSoundCoding is a
 * plain yes or no. Both look at the coding bytes only after the common prefix has matched.
 */
#include "formats/mxf/mxf_essence_codings.h"

#include <cstring>
#include <initializer_list>

namespace DPIPEL {

namespace {

// The registry's labels: 06.0e.2b.34.04.01.01.vv, then the coding from byte 8 on
// (the version byte 7 differs between writers).
bool IsLabel(const MXF::UL& ul) {
    static const uint8_t kPrefix[] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01};
    return std::memcmp(ul.bytes, kPrefix, sizeof kPrefix) == 0;
}

// The list is matched from byte 8 on and must hold at most eight bytes, or it would run past the
// 16-byte label.
bool Begins(const MXF::UL& ul, std::initializer_list<uint8_t> coding) {
    size_t at = 8;
    for (const uint8_t b : coding) {
        if (ul.bytes[at++] != b) return false;
    }
    return true;
}

bool IsEmpty(const MXF::UL& ul) {
    for (const uint8_t b : ul.bytes) {
        if (b != 0) return false;
    }
    return true;
}

}  // namespace

uint32_t PictureCodingRefusal(const MXF::UL& coding) {
    // Must come before the prefix test, which an all-zero label would fail and so be refused.
    if (IsEmpty(coding)) return 0x20000000;
    if (!IsLabel(coding)) return MxfRefusal::kOtherPicture;
    if (Begins(coding, {0x04, 0x01, 0x02, 0x02, 0x01})) {
        // The five bytes matched fill positions 8 to 12, so the next one is byte 13.
        const uint8_t family = coding.bytes[13];
        // H.264 (0x31) and its intra profiles (0x32).
        if (family == 0x31 || family == 0x32) return 0x20000000;
        if (family >= 0x01 && family <= 0x1F) return MxfRefusal::kMpeg2Picture;
        return MxfRefusal::kOtherPicture;
    }
    if (Begins(coding, {0x04, 0x01, 0x02, 0x02, 0x02})) return MxfRefusal::kDvPicture;
    if (Begins(coding, {0x04, 0x01, 0x02, 0x02, 0x03, 0x01})) return MxfRefusal::kJpeg2000Picture;
    if (Begins(coding, {0x04, 0x01, 0x02, 0x02, 0x03, 0x06})) return MxfRefusal::kProResPicture;
    if (Begins(coding, {0x04, 0x01, 0x02, 0x02, 0x71})) return MxfRefusal::kVc3Picture;
    if (Begins(coding, {0x04, 0x01, 0x02, 0x01})) return MxfRefusal::kUncompressedPicture;
    return MxfRefusal::kOtherPicture;
}

bool IsAacSoundCoding(const MXF::UL& coding) {
    return IsLabel(coding) && Begins(coding, {0x04, 0x02, 0x02, 0x02, 0x03, 0x03});
}

}  // namespace DPIPEL
