#pragma once
// What the media-server road reads of an MXF file's essence: H.264 pictures and
// AAC sound. A picture of any other coding is refused at open with a result
// that names it (never decoded as black); sound that is not AAC is not fed to
// the AAC decoder.

#include <cstdint>

#include "formats/mxf/mxf_model.h"

namespace DPIPEL {

namespace MxfRefusal {
constexpr uint32_t kMpeg2Picture = 0xB2490030;
constexpr uint32_t kDvPicture = 0xB2490031;
constexpr uint32_t kJpeg2000Picture = 0xB2490032;
constexpr uint32_t kVc3Picture = 0xB2490033;
constexpr uint32_t kProResPicture = 0xB2490034;
constexpr uint32_t kUncompressedPicture = 0xB2490035;
constexpr uint32_t kOtherPicture = 0xB2490036;
}  // namespace MxfRefusal

// 0x20000000 for an H.264 picture coding, or a descriptor that names none;
// otherwise the refusal that names the coding.
uint32_t PictureCodingRefusal(const MXF::UL& coding);

// True when the sound descriptor's coding is AAC. PCM descriptors name no
// coding (or an uncompressed one).
bool IsAacSoundCoding(const MXF::UL& coding);

}  // namespace DPIPEL
